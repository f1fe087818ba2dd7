#pragma once
// What a test reads off its own process: the standard output a call prints,
// and how many threads the process has.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/process_threads.h"

namespace kelo::test {

template <typename Call>
std::string printedBy(Call&& call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

// A sanitizer starts a thread of its own with the process's first thread:
// one is started (and joined) before the first count.
inline size_t threadCount() {
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    return size_t(processThreadCount());
}

}  // namespace kelo::test
