// The crash dump's name. What a crash writes: crash_handler_signals_test.cpp
// (Linux) and windows/crash_dump_win32_test.cpp.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/crash_handler.h"

TEST(CrashHandler, DumpNameIsLocalDateAndTime) {
    std::tm tm{};
    tm.tm_year = 2021 - 1900;
    tm.tm_mon = 6;
    tm.tm_mday = 7;
    tm.tm_hour = 16;
    tm.tm_min = 1;
    tm.tm_sec = 9;
    char name[kelo::platform::kDumpNameSize];
    kelo::platform::formatDumpName(tm, name);
    EXPECT_STREQ(name, "DumpDemo_v1.0-20210707-160109.dmp");
}
