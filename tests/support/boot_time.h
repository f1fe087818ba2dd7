#pragma once
// The machine's own count since it started, read apart from the library's
// clock.
#include <cstdint>

namespace kelo::test {

int64_t millisecondsSinceBoot();

}  // namespace kelo::test
