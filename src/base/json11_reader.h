#pragma once
// Reads JSON text with json11's grammar into a nlohmann value. Unlike
// nlohmann's own parser it keeps string bytes as they are (the sibling
// programs store GBK texts in keloConfig.json), it reads short integers as
// int and the rest as double, and it never throws.
//   standard grammar: no comments, no trailing text after the value
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelo::json11 {

// nullopt on any syntax error.
std::optional<nlohmann::json> parse(std::string_view text);

}  // namespace kelo::json11
