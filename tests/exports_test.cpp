// The exported C interface on the process-wide context: neutral results on a
// fresh context, callbacks, null pointers, concurrent first use and exit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <thread>
#include <vector>

#include "core/kelo_winform.h"
#include "kelo/kelodevice.h"
#include "core/kelo_event_listener.h"
#include "support/fake_context_parts.h"

using kelo::test::waitFor;

namespace {
// Filled by the callbacks below and read through events(). No test clears it, so a test that
// compares the whole list needs a process in which no earlier test has added to it.
std::vector<std::string> gEvents;
std::mutex gEventsMutex;
void note(std::string e) {
    std::lock_guard<std::mutex> lock(gEventsMutex);
    gEvents.push_back(std::move(e));
}
// Returns a copy made under the lock, so a comparison works on a fixed list even if a callback
// adds to the original meanwhile.
std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(gEventsMutex);
    return gEvents;
}
// The digit in a tag is the callback type the function belongs to, so the list shows which slot
// fired and in what order.
void onNewData(KeloData*) { note("data5"); }
void onNewDataZmq(KeloData*) { note("data8"); }
void onDouble(int d, unsigned b) { note("double2:" + std::to_string(d) + ":" + std::to_string(b)); }
void onDoubleZmq(int d, unsigned b) { note("double9:" + std::to_string(d) + ":" + std::to_string(b)); }
void onText(const char* t) { note(std::string("text:") + t); }
void onTextOther(const char* t) { note(std::string("other:") + t); }

// Erases the signature, so the compiler no longer checks it. The type number given at registration
// decides which arguments the function is called with, and a function left in a slot of another
// signature must not be called.
template <typename F>
KeloCallBack cb(F f) {
    return reinterpret_cast<KeloCallBack>(f);
}

// Builds a 64-byte frame that is zero except for its leading bytes, the sequence and the
// rotation's w.
std::vector<uint8_t> controllerFrame(uint8_t sequence) {
    std::vector<uint8_t> f(64, 0);
    f[0] = 0x69;
    f[1] = 0x01;
    f[2] = 0x02;
    f[4] = sequence;
    // Low byte first: 0x10 + 0x27 * 256 = 16 + 9984 = 10000. With the other components zero, this
    // is the identity rotation.
    f[12] = 0x10;  // w = 0.0001 * 10000
    f[13] = 0x27;
    return f;
}

}  // namespace

TEST(Exports, FreshContextReportsNeutralValues) {
    EXPECT_EQ(GetKeloError(), 0);
    EXPECT_EQ(GetDataMode(), 0);
    EXPECT_EQ(GetTurnAroundCount(), 0u);
    EXPECT_EQ(GetCalibrationCount(), 0u);
    EXPECT_EQ(GetBatteryNumber(0), 0);
    // The memcmp below covers the whole struct, so any padding bytes have to be zero as well.
    RunStatistics stats = GetRunDbgData();
    uint8_t zero[sizeof stats] = {};
    EXPECT_EQ(std::memcmp(&stats, zero, sizeof stats), 0);
    KeloData data = GetData();
    // A neutral rotation is the identity, with w at 1; an all-zero quaternion would be no rotation
    // at all.
    EXPECT_EQ(data.head.rotation.w, 1.0f);
    EXPECT_EQ(data.leftHand.rotation.w, 1.0f);
    EXPECT_EQ(data.head.position.x, 0.0f);
    IKeloContext* context = CreatKeloContext();
    EXPECT_NE(context, nullptr);
    EXPECT_EQ(context, CreatKeloContext());

    testing::internal::CaptureStdout();
    EXPECT_TRUE(CloseKeloDevice()) << "closing a context that was never opened";
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::HasSubstr("Program Finished: \n"));
    // Nothing counted is no loss, not 0/0.
    EXPECT_THAT(out, testing::HasSubstr("LHandTotalPack: 0 LHandLost: 0\tPercent: 0%\n"));
    // The match is exact: this line has no space after "RHandLost:", while the left hand's line
    // has one after "LHandLost:".
    EXPECT_THAT(out, testing::HasSubstr("RHandTotalPack: 0 RHandLost:0\tPercent: 0%\n"));
}

TEST(Exports, NullPointersAreIgnored) {
    // A marker value: passed as the one valid output among null ones, it must still be 7 at the
    // end.
    uint16_t a = 7;
    GetDevVersion(0, nullptr, &a, nullptr);
    DevSendComand(nullptr);
    EnableUDPDateMode(nullptr);
    EXPECT_EQ(GetDataMode(), 0) << "a null address changes nothing";
    StartRecRawData(nullptr);
    StopRecRawData();
    SetConfig_String(nullptr, "x");
    SetConfig_String("key", nullptr);
    SetConfig_Bool(nullptr, true);
    EnalebFileDataMode(nullptr);
    EXPECT_EQ(GetDataMode(), 0) << "a null path changes nothing";
    RegisterCallBack(5, nullptr);
    EXPECT_EQ(a, 7);
}

TEST(Exports, CallbacksForwardInOrderAndUnregister) {
    RegisterCallBack(12, cb(onNewData));
    RegisterCallBack(-1, cb(onNewData));
    // The two functions take different arguments, so the replacement has to happen before a frame
    // arrives.
    RegisterCallBack(5, cb(onTextOther));  // replaced below: the second pointer counts
    RegisterCallBack(5, cb(onNewData));
    RegisterCallBack(8, cb(onNewDataZmq));
    RegisterCallBack(9, cb(onDoubleZmq));
    RegisterCallBack(2, cb(onDouble));

    auto* context = kelo::KELO_WinForm::getInstance();
    auto frame = controllerFrame(1);
    context->onLibUsbNewData(frame.data());
    // One frame reaches type 5 and then type 8. Had type 12 or -1 been stored and called, a
    // further "data5" would show here; the double-click slots stay silent.
    EXPECT_EQ(events(), (std::vector<std::string>{"data5", "data8"}));

    UnRegisterCallBacks();
    // A new sequence number, so that the silence cannot come from a repeat of the first frame.
    frame = controllerFrame(2);
    context->onLibUsbNewData(frame.data());
    EXPECT_EQ(events().size(), 2u) << "no callback after UnRegisterCallBacks";
}

// Even a rejected type installs the callback listener, as the last test shows, so the frame does
// reach a listener here, one whose slots are empty.
TEST(Exports, CallbackTypesOutOfRangeStoreNothing) {
    RegisterCallBack(12, cb(onNewData));
    auto* context = kelo::KELO_WinForm::getInstance();
    auto frame = controllerFrame(1);
    context->onLibUsbNewData(frame.data());
    EXPECT_TRUE(events().empty());
}

// Works on a listener of its own, without the process-wide context, so the events are called
// directly.
TEST(Listener, DoubleClickGoesToTwoThenNineAndTextsOnlyWithSeven) {
    kelo::KeloEventListener listener;
    listener.setCallBack(9, cb(onDoubleZmq));
    // With type 2 still empty, the click goes to type 9 alone and gives "double9:1:8"; the next
    // click finds both set and is noted twice, type 2 first.
    listener.OnButtonDoubleClicked(1, 8);
    listener.setCallBack(2, cb(onDouble));
    listener.OnButtonDoubleClicked(2, 4);

    testing::internal::CaptureStdout();
    listener.OnClientCommand("{\"a\":1}");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no text without callback 7";
    listener.setCallBack(7, cb(onText));
    testing::internal::CaptureStdout();
    listener.OnClientCommand("hello");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CallBack Command Msghello\n");
    // The JSON text sent before callback 7 was set is absent: it was dropped, not kept for later
    // delivery.
    EXPECT_EQ(events(), (std::vector<std::string>{"double9:1:8", "double2:2:4", "double9:2:4", "text:hello"}));
    EXPECT_FALSE(listener.setCallBack(12, cb(onText)));
}

// The race is over the creation of the context, so it is only exercised if nothing in this process
// has used the library before.
TEST(Exports, ConcurrentFirstUseCreatesOneContext) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element without a lock and
    // nothing reallocates; the joins come before the reading.
    std::vector<IKeloContext*> seen(8, nullptr);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            GetDataMode();
            GetData();
            seen[size_t(i)] = CreatKeloContext();
        });
    }
    for (auto& t : threads) t.join();
    for (auto* c : seen) EXPECT_EQ(c, seen[0]);
}

TEST(Exports, ExitWithoutCloseEndsCleanly) {
    // A client that opened the device and leaves with exit(0) while the
    // library's threads run and log: the process must end with status 0.
    for (int delayMs : {0, 5, 60, 600}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            EnableUDPDateMode("");
            StartRecRawData(L"exit.raw");
            OpenKeloDeviceNoZMQ();
            EnableUsbDataMode();
            OpenKeloDevice();
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            // Unlike _exit, this runs the exit handlers and destroys static objects, while the
            // threads started above may still be at work.
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "delay " << delayMs << " signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "delay " << delayMs;
    }
}

TEST(Exports, FusionAndDisplayCallsGiveTheirNeutralResults) {
    EXPECT_EQ(WHO_AM_I(), 37);
    EXPECT_EQ(init_Kelo_sins(), 0);
    uint8_t frame[64] = {0x69, 0x02, 0x01};
    HeadImuRecord imu{};
    imu.values[9] = 1.0f;
    // Starts at zero, so the 1.0 expected in values[3] must have been written by the call. The
    // return value cannot show that, as it is 0 for null arguments too.
    FusionOutput out{};
    EXPECT_EQ(Kelo_sins(frame, &imu, &out, nullptr, 0.0f), 0);
    EXPECT_EQ(out.values[3], 1.0f) << "identity filter orientation";
    EXPECT_EQ(Kelo_sins(nullptr, &imu, &out, nullptr, 0.0f), 0);
    EXPECT_EQ(Kelo_sins(frame, nullptr, nullptr, nullptr, 0.0f), 0);

    EXPECT_FALSE(IsHuaweiDisplayExist());
    EXPECT_FALSE(MoveHWMonitor());
    EXPECT_FALSE(CreateVRwnd());
    EXPECT_EQ(SetHeadSetWndTopMost(), nullptr);
    EXPECT_FALSE(SetNvidiaVSynv(true));
    EXPECT_FALSE(bAdapterHasOutPut(nullptr));
    // These three have no result to check; the test asks only that they return.
    CheckAndResetHwSolution();
    StartFixTopWndAlpha();
    StopFixTopWndAlpha();
}

namespace {
// Binary mode keeps the "\r\n" line ends that the tests look for. A file that cannot be opened
// gives an empty string, so the checks on its text fail.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(Exports, FirstUseLogsTheStartAndTheDebugLogInOrder) {
    // The runner has to set XDG_CONFIG_HOME, and XDG_STATE_HOME further down: a std::string cannot
    // be built from the null pointer getenv returns for an unset variable.
    const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/KeloSDK";
    std::filesystem::create_directories(config);
    {
        // The inner scope closes the stream, so the text is on file before the first export call
        // creates the context and reads it.
        std::ofstream out(config + "/keloConfig.json");
        out << R"({"bCellingMode": false, "bDebugApp": true, "bLogPackLost": false, "bPermitHttp": true})";
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetDataMode(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::HasSubstr("Using App Debug:1\n"));

    std::string device = readFile("devicelog.log");
    // The day pattern admits a leading space for one-digit days. The pid ties the line to this
    // process, so one left by an earlier run does not match.
    EXPECT_THAT(device, testing::ContainsRegex("\\|device \\[I\\] getInstance\\(\\):kelo_winform\\.cpp\\([0-9]+\\): "
                                               "KELO_DEVICE Start,build Time: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} "
                                               "[0-9:]{8} [0-9]{4}, pid: " + std::to_string(::getpid()) + "\r\n"));

    std::string node = readFile(std::string(std::getenv("XDG_STATE_HOME")) + "/KeloSDK/KeloDeviceDLL/KeloDevice.log");
    size_t at = 0;
    for (const char* line : {"NodeDevice Log is On\r\n", "KELO_WinForm() Started\r\n", "KELO_ZeroMQ() Started\r\n",
                             "WinHidUsb() Finished\r\n", "KELO_WinForm() Finished\r\n"}) {
        // Each search starts where the last line was found, so a line that appears only before its
        // predecessor counts as missing.
        size_t found = node.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in order in\n" << node;
        at = found;
    }
    EXPECT_THAT(node, testing::HasSubstr("|NodeDevice [I] NodeDevice Log is On"));
}

TEST(Exports, ConfigSettersKeepTheirTypes) {
    GetDataMode();  // the context writes the defaults (and bPermitHttp false) first
    SetConfig_Int("iLevel", 42);
    SetConfig_Double("dGain", 0.5);
    SetConfig_String("sName", "kit");
    SetConfig_Bool("bExtra", true);
    std::string text = readFile(std::string(std::getenv("XDG_CONFIG_HOME")) + "/KeloSDK/keloConfig.json");
    // The whole file is compared, so key order counts too: the keys are sorted, which puts bExtra
    // between bDebugApp and bLogPackLost. Numbers and booleans stand without quotes.
    EXPECT_EQ(text, R"({"bCellingMode": false, "bDebugApp": false, "bExtra": true, "bLogPackLost": false, )"
                    R"("bPermitHttp": false, "dGain": 0.5, "iLevel": 42, "sName": "kit"})");
}

// A host that owns its standard output turns the library's lines off and on
// again without a restart.
TEST(Exports, ConsoleOutputFollowsTheSetting) {
    // Closing prints its summary even when nothing was opened, so it can be repeated as a probe of
    // the current setting.
    auto closingOutput = [] {
        testing::internal::CaptureStdout();
        CloseKeloDevice();
        return testing::internal::GetCapturedStdout();
    };
    // Creates the context outside the capture, so its start line is not taken for closing output.
    GetDataMode();
    SetConfig_Bool("bConsoleOutput", false);
    EXPECT_EQ(closingOutput(), "");
    SetConfig_Bool("bConsoleOutput", true);
    EXPECT_THAT(closingOutput(), testing::HasSubstr("Program Finished: \n"));
}

// The file's switch holds from the device context's first line on.
TEST(Exports, ConsoleOutputOffInTheFileSilencesTheFirstUse) {
    const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/KeloSDK";
    std::filesystem::create_directories(config);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first use below.
    std::ofstream(config + "/keloConfig.json")
        << R"({"bCellingMode": false, "bConsoleOutput": false, "bDebugApp": false, "bLogPackLost": false, )"
           R"("bPermitHttp": true})";
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetDataMode(), 0);  // prints "Using App Debug:0" when on
    CloseKeloDevice();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Exports, FirstRegistrationInstallsTheCallbackListenerEvenForABadType) {
    struct Own final : IKeloDeviceEvent {
        void OnKeloDriverStarted() override { ++started; }
        void OnKeloDriverFinished() override {}
        void OnNewData(KeloData*) override {}
        void OnDeviceInfo(unsigned, bool) override {}
        void OnDevCmd(int, unsigned char*) override {}
        void OnCmdSetResult(int, bool, unsigned char*) override {}
        int started = 0;
    } own;
    // The context is handed the address of a local object, which must outlive its use as listener;
    // the registration below puts another listener in its place before the test ends.
    CreatKeloContext()->SetDeviceEventListener(&own);
    auto* context = kelo::KELO_WinForm::getInstance();
    std::vector<uint8_t> present(64, 0);
    // A frame that starts with this byte leads to OnKeloDriverStarted, which makes the current
    // listener visible through the counter.
    present[0] = 0xCC;
    context->onLibUsbNewData(present.data());
    EXPECT_EQ(own.started, 1);
    RegisterCallBack(12, cb(onNewData));  // stores nothing, but the listener replaces the client's own
    context->onLibUsbNewData(present.data());
    // Still 1: the second frame no longer reached the client's listener.
    EXPECT_EQ(own.started, 1);
}
