#pragma once
#include <string>

namespace kelo::test {
// The per-process folder the test main created (home, config, state, runtime, work).
const std::string& isolatedRoot();
void isolateProcess();
}  // namespace kelo::test
