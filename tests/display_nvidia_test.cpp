// Vertical sync through the NVIDIA driver's settings: the steps and their log
// lines against a scripted driver interface, and a real X server without it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "display/nvidia_vsync.h"
#include "kelo/kelo_display.h"
#include "support/log_capture.h"
#include "support/x_server.h"

namespace {
using namespace kelo::display;
using testing::ElementsAre;
using testing::HasSubstr;

// Runs the vertical-sync steps against a scripted driver whose answers each test sets beforehand,
// and once through the exported call on an X server without the driver. The script notes each
// change request in order, and a helper cuts the driver's lines out of the captured log. Tests can
// thus compare both sequences exactly, including where a refusal cuts them short.
class ScriptedNvControl final : public INvControl {
public:
    std::string version() override { return "1.29"; }
    std::optional<int> syncToVBlank() override { return current; }
    bool setSyncToVBlank(bool on) override {
        // Noted before the result is returned, so a refused request still shows up in the list.
        calls.push_back(on ? "sync on" : "sync off");
        return setSyncResult;
    }
    bool preferMaximumPerformance() override {
        calls.push_back("prefer maximum performance");
        return powerMizerResult;
    }

    // A value makes the read succeed and an empty optional makes it fail. Setting the sync leaves
    // it alone, so a test sees only the value it put here.
    std::optional<int> current = 0;
    bool setSyncResult = true;
    bool powerMizerResult = true;
    std::vector<std::string> calls;
};

std::vector<std::string> nvLines(const kelo::test::LogCapture& logs) {
    std::vector<std::string> lines;
    for (const std::string& l : logs.lines()) {
        // The search is case-sensitive and the log uses both spellings, so the second search runs
        // only when the first finds nothing. Cutting at the match drops whatever the logger puts
        // in front.
        size_t at = l.find("NvAPI get");
        if (at == std::string::npos) at = l.find("nvapi ");
        if (at != std::string::npos) lines.push_back(l.substr(at));
    }
    return lines;
}

TEST(NvidiaVSync, WritesSyncThenPowerMizerAndLogsTheValues) {
    struct Case {
        bool enable;
        int current;
        const char* syncCall;
    };
    for (const Case& c : {Case{true, 0, "sync on"}, Case{false, 1, "sync off"}}) {
        kelo::test::LogCapture logs;
        ScriptedNvControl nv;
        nv.current = c.current;
        EXPECT_TRUE(SetNvidiaVSynvImp(&nv, c.enable));
        EXPECT_THAT(nv.calls, ElementsAre(c.syncCall, "prefer maximum performance"));
        const std::string name = ", name: NV_CTRL_SYNC_TO_VBLANK";
        // For {true, 0} the read line ends in value 0 and the set line in value 1, since to_string
        // turns the bool into a number.
        EXPECT_THAT(nvLines(logs),
                    ElementsAre("NvAPI get result: 0",
                                "nvapi VSYNCMODE_ID version: 1.29, value: " + std::to_string(c.current) + name,
                                "nvapi set VSYNCMODE_ID version: 1.29, value: " + std::to_string(c.enable) + name));
    }
}

TEST(NvidiaVSync, AFailedReadIsOnlyLogged) {
    kelo::test::LogCapture logs;
    ScriptedNvControl nv;
    nv.current.reset();
    EXPECT_TRUE(SetNvidiaVSynvImp(&nv, true));
    EXPECT_THAT(nv.calls, ElementsAre("sync on", "prefer maximum performance"));
    EXPECT_THAT(nvLines(logs).front(), "NvAPI get result: -1");
}

TEST(NvidiaVSync, ARefusedChangeEndsTheSteps) {
    ScriptedNvControl refusesSync;
    refusesSync.setSyncResult = false;
    EXPECT_FALSE(SetNvidiaVSynvImp(&refusesSync, true));
    // The performance request is missing here: it comes second and is not tried after a refused
    // sync.
    EXPECT_THAT(refusesSync.calls, ElementsAre("sync on"));

    ScriptedNvControl refusesPowerMizer;
    refusesPowerMizer.powerMizerResult = false;
    EXPECT_FALSE(SetNvidiaVSynvImp(&refusesPowerMizer, true));
}

TEST(NvidiaVSync, WithoutTheDriverInterfaceNothingIsLogged) {
    kelo::test::LogCapture logs;
    EXPECT_FALSE(SetNvidiaVSynvImp(nullptr, true));
    EXPECT_TRUE(logs.lines().empty());
}

class XvfbWithoutNvControl : public kelo::test::XServerTest {};

TEST_F(XvfbWithoutNvControl, TheExportReturnsFalseAndLogsNothing) {
    kelo::test::LogCapture logs;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SetNvidiaVSynv(true));
    EXPECT_FALSE(SetNvidiaVSynv(false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "not even libXNVCtrl's missing-extension note";
    EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
