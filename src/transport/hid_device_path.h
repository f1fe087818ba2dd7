#pragma once
// What a Windows device-interface path (SetupAPI's) says about the USB
// interface behind it. A composite device's HID interface has a path such as
// \\?\hid#vid_28e9&pid_028a&mi_01#7&1a2b3c&0&0000#{4d1e55b2-...}; the text
// after the product id, up to the next '#', is the interface's tag. Plain
// text work, built and tested everywhere; the Windows backend uses it.
#include <string>
#include <string_view>

namespace kelo {

// The text between the first '&' at least three characters after the start
// of "pid_" and the next '#' ("mi_01" above); empty when the path has no such
// text.
std::string interfaceTagOfDevicePath(std::string_view path);

// The USB interface number a tag names, for a tag that is exactly "mi_" and
// two decimal digits; -1 for any other (a device that is not composite, a
// tag with a collection behind it such as "mi_01&col02").
int interfaceNumberOfTag(std::string_view tag);

}  // namespace kelo
