#pragma once
// json11's compact text for a JSON value: the form keloConfig.json is written
// in and that the sibling programs sharing the file expect byte for byte.
//   objects  {"a": 1, "b": true}   keys in byte order
//   arrays   [1, 2]                empty containers {} and []
//   integers %d (beyond int: written as doubles), doubles %.17g, non-finite null
//   strings  ", \, \b, \f, \n, \r, \t escaped, other bytes below 0x20 and the
//            separators U+2028/U+2029 as \uXXXX, every other byte as it is
#include <string>

#include <nlohmann/json.hpp>

namespace kelo::json11 {

std::string dump(const nlohmann::json& value);

}  // namespace kelo::json11
