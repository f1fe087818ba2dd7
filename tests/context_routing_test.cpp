// Blocks coming up: routing by first byte, replies and notices, data modes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/kelo_config.h"
#include "support/fake_context_parts.h"
#include "wire/crc8.h"
#include "support/log_capture.h"

using namespace kelo;
using namespace kelo::test;
using ::testing::ElementsAre;

namespace {
// The size can be set because bridge records are not all 64 bytes; the tests below use 172 and 10.
// The head must fit into it.
Bytes frameOf(std::initializer_list<uint8_t> head, size_t size = 64) {
    Bytes f(size, 0);
    std::copy(head.begin(), head.end(), f.begin());
    return f;
}

// Turns each callback into a short text so that a test can compare kind, code and order at once:
// code 7 becomes "cmd7", a successful setting 5 becomes "set5ok".
struct RecordingDeviceListener final : IKeloDeviceEvent {
    void OnKeloDriverStarted() override { events.push_back("started"); }
    void OnKeloDriverFinished() override { events.push_back("finished"); }
    void OnNewData(KeloData*) override { events.push_back("data"); }
    void OnDeviceInfo(unsigned, bool) override { events.push_back("info"); }
    void OnDevCmd(int code, unsigned char* frame) override {
        events.push_back("cmd" + std::to_string(code));
        // Copies the bytes, so the test does not depend on how long the dispatcher's buffer lives.
        // The pointer has to lead to at least 64 bytes.
        lastFrame.assign(frame, frame + 64);
    }
    void OnCmdSetResult(int type, bool ok, unsigned char* frame) override {
        events.push_back("set" + std::to_string(type) + (ok ? "ok" : "fail"));
        lastFrame.assign(frame, frame + 64);
    }
    std::vector<std::string> events;
    Bytes lastFrame;
};
}  // namespace

// Several first bytes share an entry: 0x10 and 0x11 go to the hand decoder, 0xA5 and 0xA6 to the
// split one. 0xBB carries nothing to decode and resets the decoder instead.
TEST(FrameRouting, FirstByteChoosesTheDecoderEntry) {
    struct Case {
        uint8_t first;
        const char* entry;
    };
    const Case cases[] = {{0x69, "69"}, {0x10, "hand"}, {0x11, "hand"}, {0xA5, "split"},
                          {0xA6, "split"}, {0x55, "55"}, {0xBB, "ResetConfigs"}};
    for (const auto& c : cases) {
        FakeContext fx;
        Bytes f = frameOf({c.first, 0x01, 0x02});
        fx.context->DisPatchData(f.data(), f.size());
        EXPECT_THAT(fx.decoder->entries(), ElementsAre(c.entry)) << std::hex << int(c.first);
    }
}

TEST(FrameRouting, RepliesAndNoticesNeverReachTheDecoder) {
    for (uint8_t first : {0xC1, 0xC3, 0xC5, 0xAC, 0xAA, 0xCC, 0x42}) {
        FakeContext fx;
        Bytes f = frameOf({first, 0x55});
        fx.context->DisPatchData(f.data(), f.size());
        EXPECT_TRUE(fx.decoder->entries().empty()) << std::hex << int(first);
    }
}

TEST(FrameRouting, UnexpectedFirstBytePrintsItInHex) {
    FakeContext fx;
    Bytes f = frameOf({0x42});
    // The text goes to standard output and not to the log, so it is captured there and compared
    // whole, line end included.
    testing::internal::CaptureStdout();
    fx.context->DisPatchData(f.data(), f.size());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unexpect Data:0x42\n");
}

TEST(FrameRouting, AFloodOfUnexpectedBlocksPrintsAFewLinesASecondAndCountsTheRest) {
    LogCapture logs;
    FakeClock clock;
    FakeContext fx(&clock);
    Bytes f = frameOf({0x42});
    testing::internal::CaptureStdout();
    // All 1000 blocks fall into the same second of the fake clock: five are printed and 1000 - 5 =
    // 995 are only counted.
    for (int i = 0; i < 1000; ++i) fx.context->DisPatchData(f.data(), f.size());
    clock.advanceMs(1000);
    // One more block after the second has passed is printed again, and by then the count of the
    // suppressed ones is in the log.
    fx.context->DisPatchData(f.data(), f.size());
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    // Starting again one character after each hit finds every printed line. The search text
    // includes the byte value, which the summary of suppressed lines does not have, so that
    // summary is never counted.
    for (size_t at = out.find("Unexpect Data:0x42"); at != std::string::npos; at = out.find("Unexpect Data:0x42", at + 1))
        ++lines;
    EXPECT_EQ(lines, 6u) << "five in the first second, then the next second's first";
    EXPECT_EQ(logs.count("995 more of \"Unexpect Data\" within 1 s not written"), 1);
}

TEST(FrameRouting, NeverReadsPastWhatTheTransportHandedOver) {
    FakeContext fx;
    // A short bridge record followed by a full one: the decoder sees the
    // short record's length and no bytes of the earlier, longer block.
    Bytes full = frameOf({0x55, 1, 2, 3}, 172);
    // Bytes 4 to 171 become 0xEE, a value that stands out if anything of this block is still
    // around when a shorter one follows.
    std::fill(full.begin() + 4, full.end(), 0xEE);
    fx.context->DisPatchData(full.data(), full.size());
    Bytes shortRecord = frameOf({0x55, 9}, 10);
    fx.context->DisPatchData(shortRecord.data(), shortRecord.size());
    // This is a copy of the recorded calls, so it has to be fetched again after the third
    // dispatch.
    auto calls = fx.decoder->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].bytes.size(), 172u);
    EXPECT_EQ(calls[1].bytes.size(), 10u);

    Bytes frame = frameOf({0x69, 4});
    // Only 20 of the 64 bytes are handed over. The 0x69 entry still gets a full frame, so bytes 20
    // to 63 must be zero and not the 0xEE of the 172-byte block.
    fx.context->DisPatchData(frame.data(), 20);  // a truncated datagram
    calls = fx.decoder->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].bytes[0], 0x69);
    for (size_t i = 20; i < 64; ++i) ASSERT_EQ(calls[2].bytes[i], 0) << "byte " << i;
}

TEST(FrameRouting, DeviceNoticesAndPresenceFrames) {
    struct Case {
        Bytes frame;
        std::vector<std::string> events;
    };
    Bytes c5 = frameOf({0xC5, 0x01, 0x02});
    // The 0xC5 notice is accepted only with a valid checksum, which sealFrame writes. The 0xC1 and
    // 0xC3 rows below are not sealed and are still reported.
    kelo::sealFrame(c5.data());
    Bytes c5Bad = c5;
    // Flipping all bits of the last byte is certain to change it, so the checksum no longer
    // matches and the notice is dropped without an event.
    c5Bad[63] ^= 0xFF;
    Bytes setting = frameOf({0xAC, 0x55, 0x00, 0x00, 0x01});
    // Byte 9 is the setting's code and byte 4 its result: 1 gives "set5ok", 0 gives "set5fail".
    setting[9] = 5;
    Bytes settingFailed = setting;
    settingFailed[4] = 0;
    // Blocks starting with 0xAC split further: AC 55 00 is a setting result, AC 55 01 with 0x22 in
    // byte 4 is command 7, and the one with 0x12 as second byte is command 4.
    const Case cases[] = {
        {frameOf({0xC1}), {"cmd1"}},
        {frameOf({0xC3}), {"cmd2"}},
        {c5, {"cmd3"}},
        {c5Bad, {}},
        {setting, {"set5ok"}},
        {settingFailed, {"set5fail"}},
        {frameOf({0xAC, 0x55, 0x01, 0x00, 0x22}), {"cmd7"}},
        {frameOf({0xAC, 0x12}), {"cmd4"}},
        {frameOf({0xBB}), {"finished"}},
        {frameOf({0xCC}), {"started"}},
    };
    for (const auto& c : cases) {
        FakeContext fx;
        RecordingDeviceListener listener;
        fx.context->SetDeviceEventListener(&listener);
        Bytes f = c.frame;
        fx.context->DisPatchData(f.data(), f.size());
        EXPECT_EQ(listener.events, c.events) << std::hex << int(c.frame[0]);
        // The empty check must come first, since the rejected 0xC5 row has no event to index.
        // rfind with position 0 tests for the prefix "cmd"; for those rows the listener must have
        // received all 64 bytes unchanged.
        if (!c.events.empty() && c.events[0].rfind("cmd", 0) == 0) {
            EXPECT_EQ(listener.lastFrame, c.frame);
        }
    }
}

// No listener is set, so the log line does not depend on one. Code 5 in byte 9 is written by its
// name.
TEST(FrameRouting, SettingResultIsLoggedWithItsName) {
    LogCapture logs;
    FakeContext fx;
    Bytes setting = frameOf({0xAC, 0x55, 0x00, 0x00, 0x01});
    setting[9] = 5;
    fx.context->DisPatchData(setting.data(), setting.size());
    EXPECT_TRUE(logs.contains("setting result(AC 55 00): type: eDevUsing25G, result: true"));
}

TEST(DataModes, SwitchesResetTheDecoderExceptForFileMode) {
    LogCapture logs;
    FakeContext fx;
    EXPECT_EQ(fx.context->GetDataMode(), eUSBData);
    // Asking for the mode already in force is logged and otherwise ignored, so the decoder is not
    // reset.
    fx.context->EnableUsbDataMode();
    EXPECT_TRUE(logs.contains("already is usb mode"));
    EXPECT_TRUE(fx.decoder->entries().empty());

    // Gives the tracking state a head type, so that its return to unknown below proves the switch
    // cleared it.
    fx.context->trackingState().SetHeadType(eVx1AirHead);
    fx.context->EnableUDPDateMode("127.0.0.2");
    EXPECT_EQ(fx.context->GetDataMode(), eNetWorkData);
    EXPECT_TRUE(logs.contains("EnableUDPDateMode ip: 127.0.0.2"));
    EXPECT_EQ(fx.udp->allowedPeer(), "") << "the text is only logged";
    EXPECT_EQ(fx.udp->resets, 1);
    EXPECT_EQ(fx.context->trackingState().GetHeadType(), eUnKnownHeadType);
    EXPECT_EQ(fx.usb->disables, 1);
    fx.context->EnableUDPDateMode("127.0.0.2");
    EXPECT_TRUE(logs.contains("Already is net mode"));
    EXPECT_EQ(fx.udp->resets, 1);

    // The mode changes even though this file does not exist.
    fx.context->EnalebFileDataMode(L"missing.raw");
    EXPECT_EQ(fx.context->GetDataMode(), eFileRawData);
    fx.context->EnableUsbDataMode();
    EXPECT_EQ(fx.context->GetDataMode(), eUSBData);
    EXPECT_EQ(fx.usb->enables, 1);
    // One reset comes from entering network mode and one from going back to USB. The repeated
    // network call and the switch to file mode add none.
    EXPECT_THAT(fx.decoder->entries(), ElementsAre("ResetConfigs", "ResetConfigs"));
}

TEST(ConnectedType, ByUsbIdsAndMode) {
    struct Case {
        uint16_t vid, pid;
        int type, products;
    };
    const Case cases[] = {
        {0x0483, 0x0302, eVx1HeadAir, 10}, {0x0483, 0x5750, eHmd, 0},        {0x0483, 0x0301, eUnknown, 10},
        {0x28E9, 0x028A, eHmd, 0},         {0x28E9, 0x0302, eHmd, 10},       {0x28E9, 0x5750, eHmd, 0},
        {0x28E9, 0x0301, eBaseStation, 10}, {0x28E9, 0x0303, eLeftController, 10}, {0x28E9, 0x0777, eUnknown, -1},
    };
    for (const auto& c : cases) {
        FakeContext fx;
        // Only the ids are set and no attach event is raised, since both queries read the ids
        // directly. Type and product are looked up separately: 0483:0301 is an unknown type but
        // still has product 10.
        fx.usb->ids = {c.vid, c.pid};
        EXPECT_EQ(fx.context->GetConnectedType(), c.type) << std::hex << c.vid << ":" << c.pid;
        EXPECT_EQ(fx.context->GetConnectedProductsType(), c.products) << std::hex << c.vid << ":" << c.pid;
    }
    FakeContext fx;
    // Outside USB mode the ids no longer count. In network mode the type follows the head type,
    // with eHmd while that is unknown, and the product is -1; in file mode the type is unknown.
    fx.context->EnableUDPDateMode("");
    EXPECT_EQ(fx.context->GetConnectedType(), eHmd);
    fx.context->trackingState().SetHeadType(eVx1AirHead);
    EXPECT_EQ(fx.context->GetConnectedType(), eVx1HeadAir);
    EXPECT_EQ(fx.context->GetConnectedProductsType(), -1);
    fx.context->EnalebFileDataMode(L"x");
    EXPECT_EQ(fx.context->GetConnectedType(), eUnknown);
}

// The started and finished events come from the USB side here, without any 0xCC or 0xBB block. A
// detach calls ResetData, whereas a 0xBB block leads to ResetConfigs.
TEST(UsbEvents, AttachAndDetach) {
    FakeContext fx;
    RecordingDeviceListener listener;
    fx.context->SetDeviceEventListener(&listener);
    fx.usb->ids = {0x28E9, 0x0303};
    fx.context->onUsbConnected(0x28E9, 0x0303);
    EXPECT_EQ(fx.context->GetCurrentSendType(), 3);
    fx.context->onUsbDisConnecte();
    EXPECT_EQ(listener.events, (std::vector<std::string>{"started", "finished"}));
    EXPECT_THAT(fx.decoder->entries(), ElementsAre("ResetData"));
}

TEST(Queries, BatteryNumbersRoundUpThirds) {
    FakeContext fx;
    // Raw levels as decoded frames leave them: left 7, right 0, base station 9.
    TrackingState& state = fx.context->trackingState();
    ControllerUpdate left;
    left.hand = 1;
    left.battery = 7;
    state.apply(left);
    HeadStationUpdate head;
    head.baseBattery = 9;
    state.apply(head);
    state.AffterDecodeData69();
    // Levels are divided by three and rounded up: 7 gives 3, 0 stays 0 and 9 gives exactly 3. The
    // argument picks the device: 1 left, 2 right, 3 base station.
    EXPECT_EQ(fx.context->GetBatteryNumber(1), 3);
    EXPECT_EQ(fx.context->GetBatteryNumber(2), 0);
    EXPECT_EQ(fx.context->GetBatteryNumber(3), 3);
    EXPECT_EQ(fx.context->GetBatteryNumber(0), 0) << "the head has no battery query";
    EXPECT_EQ(fx.context->GetBatteryNumber(4), 0);
    EXPECT_EQ(fx.context->GetTouchPadAxis(3).x, 0.0f);
}

TEST(Queries, VersionCacheNeedsAProductAndAKnownDevice) {
    LogCapture logs;
    FakeContext fx;
    // 7 serves as a marker: still finding it after a call means the outputs were not written.
    uint16_t a = 7, b = 7, c = 7;
    fx.context->getDevVersion(0, &a, &b, &c);
    EXPECT_EQ(std::tie(a, b, c), std::make_tuple(7, 7, 7));
    EXPECT_TRUE(logs.contains("m_LibUsbHardWare not exist"));

    // A 0x69 block is enough to make the product exist. From then on an unknown device such as 5
    // leaves the outputs alone, and the log shows the caller's own 7.7.7, while a known one
    // overwrites them.
    Bytes f = frameOf({0x69, 1, 2});
    fx.context->DisPatchData(f.data(), f.size());
    fx.context->getDevVersion(5, &a, &b, &c);
    EXPECT_EQ(std::tie(a, b, c), std::make_tuple(7, 7, 7));
    EXPECT_TRUE(logs.contains("get current version cache : 7.7.7"));
    fx.context->getDevVersion(2, &a, &b, &c);
    EXPECT_EQ(std::tie(a, b, c), std::make_tuple(0, 0, 0)) << "nothing cached yet";
    EXPECT_TRUE(logs.contains("get current version cache eRightController: 0.0.0"));

    Bytes gone = frameOf({0xBB});
    fx.context->DisPatchData(gone.data(), gone.size());
    // The previous call wrote 0, so the marker is set again; otherwise an untouched output could
    // not be told from one overwritten with 0.
    a = 7;
    fx.context->getDevVersion(0, &a, &b, &c);
    EXPECT_EQ(a, 7) << "a 0xBB frame drops the product";
}

TEST(NetworkMode, ThePortIsHeldInNetworkModeOnlyAndTheSenderFilterIsTheSetting) {
    FakeContext fx;
    EXPECT_EQ(fx.udp->releases, 1) << "a new context is in USB mode: the port is given up";
    KeloConfig::instance().setValue(configkey::kUdpPeerAddress, "10.0.0.5");
    // The address passed here differs from the configured one on purpose, to show which of the two
    // becomes the sender filter.
    fx.context->EnableUDPDateMode("192.168.1.20");
    EXPECT_EQ(fx.udp->allowedPeer(), "10.0.0.5");
    EXPECT_EQ(fx.udp->ensureBounds, 1);

    KeloConfig::instance().setValue(configkey::kUdpPeerAddress, "");
    // The context is told of the change directly and takes over the new value while staying in
    // network mode, with no new switch.
    fx.context->SettingChanged(configkey::kUdpPeerAddress);
    EXPECT_EQ(fx.udp->allowedPeer(), "") << "a changed setting takes effect at once";

    // Leaving network mode gives the port up whichever mode follows: the second release comes with
    // file mode and the third with USB mode. Each entry into network mode in between binds it
    // again, hence two binds in all.
    fx.context->EnalebFileDataMode(L"none.raw");
    EXPECT_EQ(fx.udp->releases, 2);
    fx.context->EnableUDPDateMode("");
    fx.context->EnableUsbDataMode();
    EXPECT_EQ(fx.udp->releases, 3);
    EXPECT_EQ(fx.udp->ensureBounds, 2);
}
