#pragma once
// The monitor id a display server's EDID block gives: the three-letter
// manufacturer id followed by the product code as four upper-case hex digits
// ("HWV" and 0x0003 make "HWV0003").
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelo::display {

// Empty when the bytes are no EDID block (too short, or not its header).
std::string monitorIdFromEdid(const uint8_t* edid, size_t length);

}  // namespace kelo::display
