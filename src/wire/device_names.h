#pragma once
// The words log texts print for the system's enumerations; a value without a
// name prints as the empty text.
#include <string_view>

namespace kelo {

std::string_view dataModeName(int mode);
std::string_view deviceTypeDetailName(int type);
std::string_view devCmdTypeName(int type);
std::string_view callBackTypeName(int type);
std::string_view handRoleName(int role);

}  // namespace kelo
