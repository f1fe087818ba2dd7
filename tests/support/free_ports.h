#pragma once
namespace kelo::test {
// Loopback ports that were free a moment ago.
int freeUdpPort();
int freeTcpPort();
}  // namespace kelo::test
