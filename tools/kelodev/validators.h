#pragma once
// Number checks that say the rule: CLI11's own print the whole range of a
// double ("not in range 0.000000 to 1797693…").
#include <CLI/CLI.hpp>

#include <cmath>
#include <string>

namespace kelodev {

inline CLI::Validator numberAtLeast(double least, bool strictly) {
    const std::string rule = strictly ? "more than " : "at least ";
    std::string leastText = CLI::detail::to_string(least);
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            double value = 0;
            if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value)) return text + " is not a number";
            if (strictly ? value <= least : value < least) return "must be " + rule + leastText + ", not " + text;
            return {};
        },
        least == 0 ? (strictly ? "POSITIVE" : "NONNEGATIVE") : "NUMBER " + std::string(strictly ? "> " : ">= ") + leastText);
}

// Durations and such: 0 or more.
inline const CLI::Validator kNonNegative = numberAtLeast(0, false);
// Speeds and such: more than 0.
inline const CLI::Validator kPositive = numberAtLeast(0, true);

}  // namespace kelodev
