// Files that fail under the library while it runs: the disk fills (a file
// size limit, with SIGXFSZ ignored, makes writes fail with EFBIG as a full
// disk does with ENOSPC) while recording and while logging, and
// keloConfig.json is replaced, cut short or made a FIFO. Tracking goes on
// through each, and each is said once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/kelo_config.h"
#include "core/kelo_winform.h"
#include "kelo/kelodevice.h"
#include "sim/virtual_kit.h"
#include "support/fake_context_parts.h"
#include "support/log_capture.h"

namespace kelo::test {
namespace {
namespace fs = std::filesystem;
constexpr size_t kRecordSize = 66;

// A file size limit for the whole process while alive.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_Saved);
        rlimit limit = m_Saved;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_Saved); }

private:
    rlimit m_Saved{};
};

std::atomic<int> gRecords{0};
void countRecord(KeloData*) { ++gRecords; }

// Frames of the kit into the process's context, as its USB thread would
// hand them over; checks that each reached GetData.
void streamAndCheck(sim::VirtualKit& kit, int n) {
    auto* context = KELO_WinForm::getInstance();
    for (int i = 0; i < n; ++i) {
        const sim::KitFrame frame = kit.next();
        const int before = gRecords;
        context->onLibUsbNewData(frame.bytes.data());
        ASSERT_EQ(gRecords, before + 1) << "frame " << i;
        ASSERT_EQ(GetData().rightHand.sequence, frame.expected.rightHand.sequence) << "frame " << i;
    }
}

TEST(DiskFull, ARecordingEndsAtItsLastWholeRecordAndTrackingGoesOn) {
    LogCapture logs;
    RegisterCallBack(eOnNewData, reinterpret_cast<KeloCallBack>(&countRecord));
    sim::VirtualKit kit;
    StartRecRawData(L"full.raw");
    constexpr size_t kWhole = 100;
    {
        // Room for 100 records and part of the next.
        FileSizeLimit limit(kWhole * kRecordSize + kRecordSize / 2);
        streamAndCheck(kit, 300);
    }
    StopRecRawData();
    EXPECT_EQ(fs::file_size("full.raw"), kWhole * kRecordSize);
    std::ifstream in("full.raw", std::ios::binary);
    for (size_t i = 0; i < kWhole; ++i) {
        char record[kRecordSize];
        in.read(record, sizeof record);
        EXPECT_TRUE(record[0] == 'W' && record[1] == 0) << "record " << i;
    }
    EXPECT_EQ(logs.count("raw data recording write failed"), 1);
    // A new recording after the space came back records again.
    StartRecRawData(L"again.raw");
    streamAndCheck(kit, 10);
    StopRecRawData();
    EXPECT_EQ(fs::file_size("again.raw"), 10 * kRecordSize);
}

// A folder that cannot be written: a file where the folder should be (root
// writes into a folder of any mode).
TEST(DiskFull, ARecordingInAFolderThatCannotBeWrittenIsRefusedOnceAndTrackingGoesOn) {
    LogCapture logs;
    RegisterCallBack(eOnNewData, reinterpret_cast<KeloCallBack>(&countRecord));
    std::ofstream("locked") << "a file";
    sim::VirtualKit kit;
    StartRecRawData(L"locked/rec.raw");
    streamAndCheck(kit, 50);
    StopRecRawData();
    EXPECT_EQ(fs::file_size("locked"), 6u);
    EXPECT_EQ(logs.count("cannot open raw data recording"), 1);
}

// The device log (devicelog.log, in the current folder) fills the disk: the
// library goes on, and what its logger says about it is said once.
TEST(DiskFull, LoggingIntoAFullDiskSaysSoOnceAndTrackingGoesOn) {
    RegisterCallBack(eOnNewData, reinterpret_cast<KeloCallBack>(&countRecord));
    EXPECT_EQ(GetDataMode(), 0);  // the context exists: its log is devicelog.log
    ASSERT_TRUE(fs::exists("devicelog.log"));
    sim::VirtualKit kit;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    {
        FileSizeLimit limit(fs::file_size("devicelog.log") + 200);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
        while (std::chrono::steady_clock::now() < end) {
            EnableUsbDataMode();  // logs "already is usb mode"
            streamAndCheck(kit, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    size_t said = 0;
    for (size_t at = err.find("cannot be written"); at != std::string::npos; at = err.find("cannot be written", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << err.substr(0, 2000);
    EXPECT_NE(err.find("devicelog.log cannot be written"), std::string::npos) << err.substr(0, 2000);
    EXPECT_EQ(err.find("LOG ERROR"), std::string::npos) << err.substr(0, 2000);
}

// keloConfig.json changes under the running library; the configuration
// exports never wait on it, the frames go on, and a FIFO is never opened
// for writing (it would block until a reader came).
TEST(ConfigFileFaults, AReplacedTruncatedOrFifoFileNeitherBlocksNorStopsTracking) {
    LogCapture logs;
    RegisterCallBack(eOnNewData, reinterpret_cast<KeloCallBack>(&countRecord));
    sim::VirtualKit kit;
    streamAndCheck(kit, 10);
    const std::string path = KeloConfig::instance().path();
    ASSERT_TRUE(fs::exists(path));
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"replaced by another file", [&] {
             std::ofstream(path + ".new") << R"({"bCellingMode":true,"bDebugApp":false,"bLogPackLost":false,"bPermitHttp":false,"sOther":"x"})";
             fs::rename(path + ".new", path);
         }},
        {"cut short", [&] { fs::resize_file(path, 7); }},
        {"emptied", [&] { fs::resize_file(path, 0); }},
        {"made a FIFO", [&] {
             fs::remove(path);
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }},
    };
    for (const Case& c : cases) {
        c.make();
        auto call = std::async(std::launch::async, [] {
            SetConfig_Bool("bFaultProbe", true);
            SetConfig_String("sFaultProbe", "x");
            EnableDataCheck(false);
        });
        EXPECT_EQ(call.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.what << ": a call waits";
        streamAndCheck(kit, 10);
        if (HasFailure()) {
            ADD_FAILURE() << c.what;
            if (call.valid() && call.wait_for(std::chrono::seconds(0)) != std::future_status::ready) std::_Exit(1);
        }
    }
    EXPECT_TRUE(fs::is_fifo(path)) << "the FIFO is left as it is";
    std::printf("[faults] configuration file: %zu cases\n", cases.size());
}

}  // namespace
}  // namespace kelo::test
