#pragma once
#include <string>

#include "sim/version_responder.h"
#include "sim/virtual_kit.h"

namespace kelodev {

// Plays the kit as a network bridge towards HOST:PORT for the given time:
// 64-byte frames (head frames inside headset datagrams with an inertial
// record), an echo request every second whose answer is checked, and a report
// of the command and haptic frames the library sends back. With
// bridgeRecords the hands go out as the bridge's 172-byte float records.
// Version queries are answered as the devices would (the responder's
// versions, drops and all-zero replies).
void runUdpBridge(kelo::sim::VirtualKit& kit, const std::string& hostPort, double seconds, bool bridgeRecords,
                  kelo::sim::VersionResponder& versions);

}  // namespace kelodev
