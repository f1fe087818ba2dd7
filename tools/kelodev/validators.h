#pragma once
// Number checks that say the rule: CLI11's own print the whole range of a
// double ("not in range 0.000000 to 1797693…") and say "Could not convert"
// for a word where a number belongs. Every number check says "x is not a
// number" in the same words.
#include <CLI/CLI.hpp>

#include <limits>
#include <optional>
#include <string>

namespace kelodev {

// What an option holds, as CLI11 names its type (INT, UINT, FLOAT).
enum class NumberKind { Whole, Counting, Real };

// The value of text when it is a finite number.
std::optional<double> finiteNumber(const std::string& text);

// "" when text is a number of that kind, else what is wrong with it
// ("x is not a number", "1.5 is not a whole number").
std::string numberError(const std::string& text, NumberKind kind);

// A number from low to high (more than low when lowIncluded is false; no top
// when high is infinite); description is what --help shows after the type.
CLI::Validator numberWithin(double low, double high, bool lowIncluded, const std::string& description);

constexpr double kNoTop = std::numeric_limits<double>::infinity();

// Durations and such: 0 or more.
inline const CLI::Validator kNonNegative = numberWithin(0, kNoTop, true, "NONNEGATIVE");
// Speeds and such: more than 0.
inline const CLI::Validator kPositive = numberWithin(0, kNoTop, false, "POSITIVE");
// A TCP or UDP port to reach; 0 (any free port) is for the ports the tool binds.
inline const CLI::Validator kPortNumber = numberWithin(1, 65535, true, "1 … 65535");

}  // namespace kelodev
