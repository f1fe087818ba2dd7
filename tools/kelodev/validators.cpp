/*
 * Checks option text as numbers and words the error messages. finiteNumber does the parsing for
 * both numberError, which checks the kind of number, and numberWithin, which builds a range
 * validator; an empty string means the text passed.
 */
#include "validators.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kelodev {
namespace {
// "65535", "0.5": the bounds as they would be typed.
std::string boundText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string ruleText(double low, double high, bool lowIncluded) {
    const std::string from = boundText(low);
    // Decided before high is formatted, so an infinite bound is never printed: (0, infinity,
    // false) reads "more than 0", and (1, 65535, true) reads "1 … 65535".
    if (std::isinf(high)) return (lowIncluded ? "at least " : "more than ") + from;
    const std::string to = boundText(high);
    return lowIncluded ? from + " … " + to : "more than " + from + " and at most " + to;
}
}  // namespace

// The conversions are CLI11's own, so that what passes here converts.
std::optional<double> finiteNumber(const std::string& text) {
    double value = 0;
    // "nan" and "inf" can convert to a double, so finiteness is tested separately.
    if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string numberError(const std::string& text, NumberKind kind) {
    // Reading as a real first separates the two messages: "x" fails here, while "1.5" passes and
    // is refused as not whole below.
    const std::optional<double> real = finiteNumber(text);
    if (!real) return text + " is not a number";
    int64_t whole = 0;
    uint64_t counting = 0;
    switch (kind) {
        case NumberKind::Real: return {};
        case NumberKind::Whole:
            return CLI::detail::lexical_cast(text, whole) ? std::string() : text + " is not a whole number";
        case NumberKind::Counting:
            // strtoull takes "-1" as the largest number.
            if (*real < 0) return "must be at least 0, not " + text;
            return CLI::detail::lexical_cast(text, counting) ? std::string() : text + " is not a whole number";
    }
    return {};
}

CLI::Validator numberWithin(double low, double high, bool lowIncluded, const std::string& description) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            // The bounds are captured by value because the validator outlives this call.
            const std::optional<double> value = finiteNumber(text);
            if (!value) return numberError(text, NumberKind::Real);
            const bool above = lowIncluded ? *value >= low : *value > low;
            if (above && *value <= high) return {};
            return "must be " + ruleText(low, high, lowIncluded) + ", not " + text;
        },
        description);
}

}  // namespace kelodev
