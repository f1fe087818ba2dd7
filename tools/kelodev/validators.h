#pragma once
// Number checks that say the rule: CLI11's own print the whole range of a
// double ("not in range 0.000000 to 1797693…").
#include <CLI/CLI.hpp>

#include <cmath>
#include <string>

namespace kelodev {

// A number of at least 0 (NONNEGATIVE), or more than 0 (POSITIVE).
inline CLI::Validator numberAboveZero(bool orZero) {
    return CLI::Validator(
        [orZero](std::string& text) -> std::string {
            double value = 0;
            if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value)) return text + " is not a number";
            if (orZero ? value < 0 : value <= 0)
                return std::string("must be ") + (orZero ? "at least" : "more than") + " 0, not " + text;
            return {};
        },
        orZero ? "NONNEGATIVE" : "POSITIVE");
}

// Durations and such: 0 or more.
inline const CLI::Validator kNonNegative = numberAboveZero(true);
// Speeds and such: more than 0.
inline const CLI::Validator kPositive = numberAboveZero(false);

}  // namespace kelodev
