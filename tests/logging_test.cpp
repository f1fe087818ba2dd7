// Loggers are process-wide and never dropped: every test here relies on
// running in a process of its own (one per test case, fresh folders).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <system_error>
#include <thread>
#include <vector>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "base/logging.h"
#include "core/debug_log.h"
#include "platform/log_files.h"
#include "support/isolation.h"
#include "support/test_process.h"
#include "support/text_file.h"

namespace fs = std::filesystem;
using kelo::log::logAt;
using kelo::test::readLines;
using kelo::test::readText;

namespace {
// Matches the start of a log line: date, time, a bar, a run of digits and a second bar. The
// logger's name and the level letter follow.
constexpr const char* kTimeThread = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\|\d+\|)";

// The temporary stream closes at the end of its statement, so the settings are on disk when this
// returns. Call it before installDebugLog(), whose result depends on them.
void writeConfig(const std::string& text) {
    fs::path dir = fs::path(kelo::test::isolatedConfigFolder(kelo::test::isolatedRoot())) / "KeloSDK";
    fs::create_directories(dir);
    std::ofstream(dir / "keloConfig.json") << text;
}

// This can be the same folder as the config folder, so a test that expects nothing here has to
// compare the two first.
fs::path stateFolder() { return kelo::test::isolatedStateFolder(kelo::test::isolatedRoot()); }
fs::path debugLogFile() { return stateFolder() / "KeloSDK" / "KeloDeviceDLL" / "KeloDevice.log"; }

// A symbolic link at link to target; false where the system makes none
// (the caller skips).
bool plantLink(const fs::path& target, const fs::path& link) {
    // With the error_code overload a refusal gives false instead of an exception, so the caller
    // can skip the test rather than fail it.
    std::error_code error;
    fs::create_symlink(target, link, error);
    return !error;
}
constexpr const char* kNoLinks = "the system here makes no symbolic links";
}  // namespace

TEST(Logging, DeviceLogLinesCarryPatternPrefixAndCrLf) {
    EXPECT_EQ(kelo::log::logHandle()->name(), "log");
    kelo::log::installDeviceLogger(kelo::platform::logFileEventHandlers());
    EXPECT_EQ(kelo::log::logHandle()->name(), "device");

    // The function name keeps what follows the last "::" and the path what follows the last
    // backslash, giving DecodeHmdAirV2 and y.cpp; {:02x} turns 10 into 0a.
    logAt(spdlog::level::info, "C:\\src\\kelo\\y.cpp", "KELO_ZeroMQ::DecodeHmdAirV2", 77, "x={:02x} {}", 10, "ok");
    logAt(spdlog::level::warn, "/a/b/c.cpp", "plain", 5, "w");
    logAt(spdlog::level::trace, "mixed/dir\\z.cpp", "", 0, "{}", "t");
    KLOG_ERROR("e {}", 1);
    // Must stay directly below the macro call, since it works out that call's line number from its
    // own.
    const int macroLine = __LINE__ - 1;

    // The logger still has the file open here, so the lines must reach the file without a
    // shutdown.
    auto lines = readLines("devicelog.log");
    ASSERT_EQ(lines.size(), 4u);
    const std::string head = kTimeThread;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(head + R"(device \[I\] DecodeHmdAirV2\(\):y\.cpp\(77\): x=0a ok)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(head + R"(device \[W\] plain\(\):c\.cpp\(5\): w)"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(head + R"(device \[T\] \(\):z\.cpp\(0\): t)"))) << lines[2];
    // TestBody is the method that gtest generates from TEST, and so the function name the macro
    // picks up.
    EXPECT_TRUE(std::regex_match(
        lines[3], std::regex(head + R"(device \[E\] TestBody\(\):logging_test\.cpp\()" + std::to_string(macroLine) + R"(\): e 1)")))
        << lines[3];
}

// With its prefix a line takes between 1000 and 1100 bytes, so a file holds roughly 950 to 1050 of
// them. The 3400 lines therefore roll the log over three times and the oldest file's lines are
// dropped, which is why firsts[0] is not compared with 0.
TEST(Logging, DeviceLogRollsOverAtOneMebibyteKeepingTwoBackups) {
    constexpr size_t kMaxBytes = 1048576;
    kelo::log::installDeviceLogger(kelo::platform::logFileEventHandlers());
    const std::string filler(1000, 'x');
    constexpr int kLines = 3400;  // a little over three files' worth
    for (int i = 0; i < kLines; ++i) KLOG_INFO("#{} {}", i, filler);

    EXPECT_TRUE(fs::exists("devicelog.1.log"));
    EXPECT_TRUE(fs::exists("devicelog.2.log"));
    EXPECT_FALSE(fs::exists("devicelog.3.log"));
    std::vector<int> firsts, lasts;
    // Oldest file first, so that indexes 0 to 2 of firsts and lasts follow the order of writing.
    for (const char* name : {"devicelog.2.log", "devicelog.1.log", "devicelog.log"}) {
        EXPECT_LE(fs::file_size(name), kMaxBytes) << name;
        auto lines = readLines(name);
        ASSERT_FALSE(lines.empty()) << name;
        // The prefix has digits of its own, so the search starts at '#'; stoi then stops at the
        // space before the filler.
        auto number = [](const std::string& line) { return std::stoi(line.substr(line.find('#') + 1)); };
        firsts.push_back(number(lines.front()));
        lasts.push_back(number(lines.back()));
    }
    // The backups were full when they rolled, and the files follow each other.
    EXPECT_GT(fs::file_size("devicelog.2.log"), kMaxBytes - 1100);
    // A full file has less than one line's length to spare, and a line is shorter than 1100 bytes.
    EXPECT_GT(fs::file_size("devicelog.1.log"), kMaxBytes - 1100);
    // Consecutive numbers across the file border show that a rollover neither loses a line nor
    // writes one twice.
    EXPECT_EQ(lasts[0] + 1, firsts[1]);
    EXPECT_EQ(lasts[1] + 1, firsts[2]);
    EXPECT_EQ(lasts[2], kLines - 1);
}

// No settings are written here, so the debug app counts as off. Neither a logger, nor a registry
// entry, nor a folder may then appear.
TEST(Logging, NodeDeviceDoesNotExistWithoutDebugApp) {
    kelo::log::installDeviceLogger(kelo::platform::logFileEventHandlers());
    EXPECT_EQ(kelo::installDebugLog(), nullptr);
    EXPECT_EQ(kelo::log::nodeDeviceLogger(), nullptr);
    EXPECT_EQ(spdlog::get("NodeDevice"), nullptr);
    // Must be harmless without a logger. The single line found in devicelog.log below shows that
    // the text is not diverted there either.
    kelo::log::nodeLog("dropped");
    EXPECT_FALSE(fs::exists(debugLogFile().parent_path()));
    // Where the state has a folder of its own (Linux), nothing made it.
    if (stateFolder() != kelo::test::isolatedConfigFolder(kelo::test::isolatedRoot())) {
        EXPECT_FALSE(fs::exists(stateFolder() / "KeloSDK"));
    }
    KLOG_INFO("still logged");
    auto lines = readLines("devicelog.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("still logged"), std::string::npos);
}

TEST(Logging, NodeDeviceWithDebugAppTruncatesItsFileAndLogsPlainInfo) {
    writeConfig(R"({"bCellingMode": false, "bDebugApp": true, "bLogPackLost": false, "bPermitHttp": true})");
    const fs::path file = debugLogFile();
    fs::create_directories(file.parent_path());
    // Opening the file for appending would keep this line and make the count below 2 instead of 1.
    std::ofstream(file) << "previous run\r\n";

    auto node = kelo::installDebugLog();
    ASSERT_NE(node, nullptr);
    // Installing again returns the logger already made, so callers need not keep track of whether
    // it was done.
    EXPECT_EQ(kelo::installDebugLog(), node);
    EXPECT_EQ(kelo::log::nodeDeviceLogger(), node);
    EXPECT_EQ(spdlog::get("NodeDevice"), node);
    kelo::log::nodeLog("NodeDevice Log is On");

    auto lines = readLines(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string(kTimeThread) + R"(NodeDevice \[I\] NodeDevice Log is On)")))
        << lines[0];
}

TEST(Logging, NamesTakenByTheHostLeaveOurFileAlone) {
    // The null sink swallows what it gets: had our line gone to the host's logger, devicelog.log
    // would not hold it.
    auto hostSink = std::make_shared<spdlog::sinks::null_sink_mt>();
    auto host = std::make_shared<spdlog::logger>("device", hostSink);
    spdlog::register_logger(host);

    kelo::log::installDeviceLogger(kelo::platform::logFileEventHandlers());
    KLOG_INFO("ours");
    // The registry keeps the host's logger under the shared name, while our own is reached through
    // logHandle() and still prints "device" in its lines.
    EXPECT_EQ(spdlog::get("device"), host);
    EXPECT_NE(kelo::log::logHandle(), host);
    auto lines = readLines("devicelog.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("device [I] TestBody():logging_test.cpp("), std::string::npos) << lines[0];
}

TEST(Logging, ThreadsLogWhileTheHandleIsReplaced) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; go is shared
        // by reference.
        threads.emplace_back([&go, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kPerThread; ++i) KLOG_DEBUG("t{} i{}", t, i);
        });
    }
    go.store(true);
    kelo::log::installDeviceLogger(kelo::platform::logFileEventHandlers());
    for (auto& th : threads) th.join();
    KLOG_INFO("after");
    auto lines = readLines("devicelog.log");
    ASSERT_FALSE(lines.empty());
    // Lines logged before the swap go to the earlier logger, so the count has only an upper bound:
    // 4 * 200 + 1 = 801.
    EXPECT_LE(lines.size(), size_t(kThreads * kPerThread + 1));
    EXPECT_NE(lines.back().find("after"), std::string::npos);
}

// A stray process of the user may plant something under a log's name in the
// current folder; the log never writes through it or blocks on it.
TEST(Logging, DeviceLogReplacesALinkPlantedUnderItsName) {
    const fs::path target = fs::path(kelo::test::isolatedRoot()) / "link-target.txt";
    std::ofstream(target) << "keep";
    if (!plantLink(target, "devicelog.log")) GTEST_SKIP() << kNoLinks;
    kelo::log::installDeviceLogger(kelo::platform::logFileEventHandlers());
    KLOG_INFO("mine");
    // Opening the log through the link would have emptied or changed this file.
    EXPECT_EQ(readText(target), "keep");
    // symlink_status looks at the name itself; fs::status would follow a link and report its
    // target as a regular file.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status("devicelog.log")));
    auto lines = readLines("devicelog.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("mine"), std::string::npos);
}

TEST(Logging, ALogNamedLikeAFolderRefusesToOpen) {
    // A folder cannot be replaced: the open fails (the device logger then
    // stays on the console).
    fs::create_directory("folder.log");
    // Stays empty if the constructor does not throw, and the search below then fails the test.
    std::string refusal;
    try {
        // The sink is built directly, with the same hooks as the device logger, so that the
        // exception reaches the test.
        spdlog::sinks::rotating_file_sink_mt sink("folder.log", 1024, 2, false, kelo::platform::logFileEventHandlers());
    } catch (const spdlog::spdlog_ex& e) {
        refusal = e.what();
    }
    EXPECT_NE(refusal.find("log file folder.log is not a regular file and cannot be replaced"), std::string::npos)
        << refusal;
}

TEST(Logging, DebugLogReplacesALinkPlantedUnderItsName) {
    writeConfig(R"({"bCellingMode": false, "bDebugApp": true, "bLogPackLost": false, "bPermitHttp": true})");
    const fs::path file = debugLogFile();
    // The folder has to exist before a link can be planted in it; installDebugLog() then finds the
    // link in place of its file.
    fs::create_directories(file.parent_path());
    const fs::path target = fs::path(kelo::test::isolatedRoot()) / "debug-link-target.txt";
    std::ofstream(target) << "keep";
    if (!plantLink(target, file)) GTEST_SKIP() << kNoLinks;
    ASSERT_NE(kelo::installDebugLog(), nullptr);
    kelo::log::nodeLog("NodeDevice Log is On");
    EXPECT_EQ(readText(target), "keep");
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(readLines(file).size(), 1u);
}
