#pragma once
// What a test reads off its own process: the standard output a call prints,
// and how many threads the process has.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

namespace kelo::test {

template <typename Call>
std::string printedBy(Call&& call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

inline size_t threadCount() {
    return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                std::filesystem::directory_iterator()));
}

}  // namespace kelo::test
