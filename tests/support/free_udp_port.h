#pragma once
namespace kelo::test {
// A loopback UDP port that was free a moment ago.
int freeUdpPort();
}  // namespace kelo::test
