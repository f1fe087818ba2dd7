#pragma once
// How many threads this process has now.

namespace kelo::test {

int processThreadCount();

}  // namespace kelo::test
