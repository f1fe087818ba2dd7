// A FIFO planted under a log's name (Linux: the log files' hooks replace
// it). Loggers are process-wide: one process per test case.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "base/logging.h"
#include "platform/log_files.h"
#include "support/text_file.h"

namespace fs = std::filesystem;

TEST(Logging, DeviceLogReplacesAFifo) {
    ASSERT_EQ(::mkfifo("devicelog.log", 0600), 0);
    ::alarm(20);  // an open blocked on the FIFO ends the test
    kelo::log::installDeviceLogger(kelo::platform::logFileEventHandlers());
    ::alarm(0);
    EXPECT_EQ(kelo::log::logHandle()->name(), "device");
    KLOG_INFO("mine");
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status("devicelog.log")));
    EXPECT_EQ(kelo::test::readLines("devicelog.log").size(), 1u);
}
