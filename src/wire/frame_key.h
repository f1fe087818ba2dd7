#pragma once
// The frame cipher key is shared with the device firmware and lives in the
// "sFrameKey" setting, never in the code.
#include <optional>
#include <string_view>

#include "wire/xxtea.h"

namespace kelo {

class KeloConfig;

// 32 hex digits; key word i is the little-endian u32 of bytes 4i .. 4i+3.
std::optional<xxtea::Key> parseFrameKey(std::string_view hex);

// Reads "sFrameKey"; absent or malformed gives the all-zero key and one
// warning that never shows the setting's value.
xxtea::Key loadFrameKey(const KeloConfig& config);

}  // namespace kelo
