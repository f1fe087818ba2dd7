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

class ScriptedNvControl final : public INvControl {
public:
    std::string version() override { return "1.29"; }
    std::optional<int> syncToVBlank() override { return current; }
    bool setSyncToVBlank(bool on) override {
        calls.push_back(on ? "sync on" : "sync off");
        return setSyncResult;
    }
    bool preferMaximumPerformance() override {
        calls.push_back("prefer maximum performance");
        return powerMizerResult;
    }

    std::optional<int> current = 0;
    bool setSyncResult = true;
    bool powerMizerResult = true;
    std::vector<std::string> calls;
};

std::vector<std::string> nvLines(const kelo::test::LogCapture& logs) {
    std::vector<std::string> lines;
    for (const std::string& l : logs.lines()) {
        size_t at = l.find("NvAPI get");
        if (at == std::string::npos) at = l.find("nvapi ");
        if (at != std::string::npos) lines.push_back(l.substr(at));
    }
    return lines;
}

TEST(NvidiaVSync, OnWritesSyncThenPowerMizerAndLogsTheValues) {
    kelo::test::LogCapture logs;
    ScriptedNvControl nv;
    EXPECT_TRUE(SetNvidiaVSynvImp(&nv, true));
    EXPECT_THAT(nv.calls, ElementsAre("sync on", "prefer maximum performance"));
    EXPECT_THAT(nvLines(logs), ElementsAre("NvAPI get result: 0",
                                           "nvapi VSYNCMODE_ID version: 1.29, value: 0, name: NV_CTRL_SYNC_TO_VBLANK",
                                           "nvapi set VSYNCMODE_ID version: 1.29, value: 1, name: NV_CTRL_SYNC_TO_VBLANK"));
}

TEST(NvidiaVSync, OffWritesZero) {
    kelo::test::LogCapture logs;
    ScriptedNvControl nv;
    nv.current = 1;
    EXPECT_TRUE(SetNvidiaVSynvImp(&nv, false));
    EXPECT_THAT(nv.calls, ElementsAre("sync off", "prefer maximum performance"));
    EXPECT_THAT(nvLines(logs), ElementsAre("NvAPI get result: 0",
                                           "nvapi VSYNCMODE_ID version: 1.29, value: 1, name: NV_CTRL_SYNC_TO_VBLANK",
                                           "nvapi set VSYNCMODE_ID version: 1.29, value: 0, name: NV_CTRL_SYNC_TO_VBLANK"));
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
