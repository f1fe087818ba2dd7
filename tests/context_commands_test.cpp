// Command frames going down: target substitution, settings with their
// confirmation wait (and its refusal inside a callback), touch-pad request
// and both haptic paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/kelo_event_listener.h"
#include "support/fake_context_parts.h"
#include "support/fake_decoder_parts.h"
#include "support/log_capture.h"

using namespace kelo;
using namespace kelo::test;
using ::testing::ElementsAre;

namespace {
// Pads the given head with zeros to the 64 bytes of a command frame, so a test spells out only the
// bytes it is about. The head must not be longer than 64 bytes, as the copy does not check.
Bytes frameOf(std::initializer_list<uint8_t> head) {
    Bytes f(64, 0);
    std::copy(head.begin(), head.end(), f.begin());
    return f;
}

// Sets both sources the context draws on: the ids, which it reads when asked for the connected
// type, and the attach event, which fixes the target put into outgoing frames. A test that sets
// only one of them sees the two disagree.
void attach(FakeContext& fx, uint16_t vid, uint16_t pid) {
    fx.usb->ids = {vid, pid};
    fx.context->onUsbConnected(vid, pid);
}
}  // namespace

TEST(CommandChannel, UsbTargetByteFollowsTheAttachedDevice) {
    struct Case {
        uint16_t vid, pid;
        uint8_t expectedTarget;
    };
    const Case cases[] = {
        {0x28E9, 0x0303, 3},  // hand controller receiver
        {0x28E9, 0x0301, 1},  // base station
        {0x28E9, 0x5750, 2},  // head
        {0x28E9, 0x028A, 2},
        {0x0483, 0x0302, 2},  // Air head
        {0x0483, 0x5750, 2},
        {0x0483, 0x0303, 0},  // not recognised
        {0x28E9, 0x1234, 0},
    };
    // Each row gets a fresh context, so a target learned from one device cannot leak into the next
    // row, and writes() holds just this row's frame.
    for (const auto& c : cases) {
        FakeContext fx;
        attach(fx, c.vid, c.pid);
        // Byte 2 = 0x01 marks a setting frame and byte 3 = 0xFF asks for the target to be filled
        // in. With 28E9:0303 attached the frame leaves as AA 55 01 03 07.
        Bytes f = frameOf({0xAA, 0x55, 0x01, 0xFF, 0x07});
        fx.context->DevSendComand(f.data());
        ASSERT_EQ(fx.usb->writes().size(), 1u);
        EXPECT_EQ(fx.usb->writes()[0][3], c.expectedTarget) << std::hex << c.vid << ":" << c.pid;
        EXPECT_EQ(f[3], c.expectedTarget) << "the substitution writes into the caller's frame";
    }
}

// The base station's target would be 1, so a wrong substitution would show in either frame. The
// first has 0xFF but byte 2 = 0x02, the second has a target of its own, 0x07; both must leave with
// byte 3 untouched.
TEST(CommandChannel, SubstitutionOnlyForSettingFramesAskingForIt) {
    FakeContext fx;
    attach(fx, 0x28E9, 0x0301);
    Bytes query = frameOf({0xAA, 0x55, 0x02, 0xFF});
    Bytes fixed = frameOf({0xAA, 0x55, 0x00, 0x07});
    fx.context->DevSendComand(query.data());
    fx.context->DevSendComand(fixed.data());
    auto writes = fx.usb->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], query);
    EXPECT_EQ(writes[0][3], 0xFF);
    EXPECT_EQ(writes[1][3], 0x07);
}

TEST(CommandChannel, NetworkModeSendsToTheLearnedPeerOnly) {
    FakeContext fx;
    fx.context->EnableUDPDateMode("");
    Bytes f = frameOf({0xAA, 0x55, 0x01, 0xFF});
    fx.context->DevSendComand(f.data());
    EXPECT_TRUE(fx.udp->sends().empty()) << "nothing goes out before the bridge has sent a datagram";

    // The fake now reports a peer, and the same call that was dropped before goes out. The count
    // of one also shows that the dropped frame was not queued and sent later.
    fx.udp->hasPeer = true;
    fx.context->DevSendComand(f.data());
    ASSERT_EQ(fx.udp->sends().size(), 1u);
    EXPECT_EQ(fx.udp->sends()[0].size(), 64u);
    // No device was attached, so 0xFF becomes 2, the target a new context starts with.
    EXPECT_EQ(fx.udp->sends()[0][3], 0x02);
    EXPECT_TRUE(fx.usb->writes().empty());
}

TEST(CommandChannel, FileModeLogsTheFrameAndSendsNothing) {
    LogCapture logs;
    FakeContext fx;
    // A peer is present on purpose: the empty send list then has to come from file mode and not
    // from a missing peer.
    fx.udp->hasPeer = true;
    fx.context->EnalebFileDataMode(L"/nonexistent/replay.raw");
    Bytes f = frameOf({0xAA, 0x55, 0x00, 0x03, 0x05});
    fx.context->DevSendComand(f.data());
    EXPECT_TRUE(fx.usb->writes().empty());
    EXPECT_TRUE(fx.udp->sends().empty());
    EXPECT_TRUE(logs.contains("Send DevCmd type: eFileRawData, aa 55 00 03 05"));
}

// Haptic frames are told apart by AA 66 at the start. With 41 sendings, i = 0, 20 and 40 are
// logged, which makes three lines; the AA 55 frame is logged both times it is sent.
TEST(CommandChannel, HapticFramesAreLoggedAtTheFirstAndEveryTwentiethOnly) {
    LogCapture logs;
    FakeContext fx;
    Bytes haptic = frameOf({0xAA, 0x66, 0x10, 0x20});
    for (int i = 0; i < 41; ++i) fx.context->DevSendComand(haptic.data());
    EXPECT_EQ(logs.count("Send DevCmd type: eUSBData, aa 66 10 20 00"), 3);  // 1st, 21st, 41st
    Bytes other = frameOf({0xAA, 0x55, 0x00, 0x01, 0x02});
    fx.context->DevSendComand(other.data());
    fx.context->DevSendComand(other.data());
    EXPECT_EQ(logs.count("aa 55 00 01 02"), 2);
}

// Byte 2 carries hand 1 and byte 3 hand 2. The other hand's last intensity rides along once and is
// then gone: 100 for hand 1 gives (100, 0), 50 for hand 2 gives (100, 50), and 60 for hand 2 gives
// (0, 60). The final call with 0 adds no write, so three remain.
TEST(CommandChannel, HapticIntensitiesCarryOverBetweenHands) {
    FakeContext fx;
    EXPECT_TRUE(fx.context->triggerHapticPulse(1, 100));
    EXPECT_TRUE(fx.context->triggerHapticPulse(2, 50));
    EXPECT_TRUE(fx.context->triggerHapticPulse(2, 60));
    EXPECT_TRUE(fx.context->triggerHapticPulse(1, 0)) << "intensity 0 is accepted and sends nothing";
    auto writes = fx.usb->writes();
    ASSERT_EQ(writes.size(), 3u);
    auto pair = [](const Bytes& f) { return std::make_tuple(f[0], f[1], f[2], f[3]); };
    EXPECT_EQ(pair(writes[0]), std::make_tuple(0xAA, 0x66, 100, 0));
    EXPECT_EQ(pair(writes[1]), std::make_tuple(0xAA, 0x66, 100, 50));
    EXPECT_EQ(pair(writes[2]), std::make_tuple(0xAA, 0x66, 0, 60));
}

// Walks one context through USB, network and file mode and then a close. The return value does not
// always mean that something was sent: in network mode a pulse without a peer still returns true.
TEST(CommandChannel, HapticResultsByModeAndAfterClose) {
    FakeContext fx;
    fx.usb->writeResult = false;
    EXPECT_FALSE(fx.context->triggerHapticPulse(1, 10)) << "a failed USB write is reported";
    fx.usb->writeResult = true;

    fx.context->EnableUDPDateMode("");
    EXPECT_TRUE(fx.context->triggerHapticPulse(1, 10)) << "no peer yet: dropped but reported sent";
    EXPECT_TRUE(fx.context->triggerHapticPulseM1(1, 1, 2, 3));
    fx.udp->hasPeer = true;
    EXPECT_TRUE(fx.context->triggerHapticPulseM1(2, 1.5f, 2.5f, 3.5f));
    // Only the pulse sent after the peer appeared is counted; the two before it were dropped for
    // good. This frame is 26 bytes long, whereas command frames go out with 64.
    ASSERT_EQ(fx.udp->sends().size(), 1u);
    EXPECT_EQ(fx.udp->sends()[0].size(), 26u);

    fx.context->EnalebFileDataMode(L"");
    EXPECT_FALSE(fx.context->triggerHapticPulse(1, 10));
    EXPECT_FALSE(fx.context->triggerHapticPulseM1(1, 1, 2, 3));

    // Back to USB mode first, where pulses worked earlier in this test, so the two failures below
    // come from the close and not from the file mode just left.
    fx.context->EnableUsbDataMode();
    fx.context->closeKeloDevice();
    fx.context->openKeloDeviceNoZMQ();
    EXPECT_FALSE(fx.context->triggerHapticPulse(1, 10)) << "haptics stay off after a close";
    EXPECT_FALSE(fx.context->triggerHapticPulseM1(1, 1, 2, 3));
    fx.context->closeKeloDevice();
}

TEST(CommandChannel, M1HapticFrameLayout) {
    FakeContext fx;
    // Three different values make a swapped float visible. The arguments are a = 1.0, b = 2.0, c =
    // -1.0, but the frame holds them in the order b, c, a, each as a little-endian 32-bit float:
    // 2.0 is 0x40000000, stored as 00 00 00 40.
    ASSERT_TRUE(fx.context->triggerHapticPulseM1(2, 1.0f, 2.0f, -1.0f));
    ASSERT_EQ(fx.usb->writes().size(), 1u);
    Bytes f = fx.usb->writes()[0];
    EXPECT_THAT(Bytes(f.begin(), f.begin() + 10),
                ElementsAre(0x20, 0x04, 0x15, 0x20, 0x16, 0x00, 0x01, 0x10, 0x02, 0x01));
    EXPECT_THAT(Bytes(f.begin() + 10, f.begin() + 22),
                ElementsAre(0x00, 0x00, 0x00, 0x40,    // b = 2.0
                            0x00, 0x00, 0x80, 0xBF,    // c = -1.0
                            0x00, 0x00, 0x80, 0x3F));  // a = 1.0
}

TEST(CommandChannel, TouchPadRequestGoesOutWithItsTarget) {
    FakeContext fx;
    attach(fx, 0x28E9, 0x0303);
    fx.context->OpenTouchPadData();
    ASSERT_EQ(fx.usb->writes().size(), 1u);
    // Comparing the whole frame also pins the remaining 59 bytes to zero. Byte 3 is the receiver's
    // own target, 3.
    EXPECT_EQ(fx.usb->writes()[0], frameOf({0xAA, 0x55, 0x00, 0x03, 0x3F}));
}

TEST(SettingCommands, ArgumentAndDeviceChecks) {
    LogCapture logs;
    FakeContext fx;
    attach(fx, 0x28E9, 0x0301);
    // 0 is a valid detail but a base station cannot take it, hence -1. The 7 below gives -2 on the
    // same device, so the argument is checked before the device.
    EXPECT_EQ(fx.context->SetDeviceTypeDetail(0), -1);
    EXPECT_TRUE(logs.contains("Unvalid device to set typeDetail, set to: LeftHand, device type: eBaseStation"));
    EXPECT_EQ(fx.context->SetDeviceTypeDetail(7), -2);
    EXPECT_TRUE(logs.contains("Not implemented type detail: "));
    EXPECT_EQ(fx.context->SetCommunicationType(2), -2);
    EXPECT_TRUE(logs.contains("Not implemented CommunicationType: "));
    EXPECT_TRUE(fx.usb->writes().empty());
}

TEST(SettingCommands, ConfirmedSettingReturnsZero) {
    FakeClock clock;
    FakeContext fx(&clock);
    attach(fx, 0x28E9, 0x0303);
    // The receiver answers the second sending of the setting.
    int sendings = 0;
    // The fake device answers from within the write itself by feeding a reply back through
    // DisPatchData, so the confirmation is there when the setting call looks for it and no second
    // thread is needed.
    fx.usb->onWrite = [&](const Bytes& written) {
        // Leaving the first sending unanswered forces a repeat, which is why two writes are
        // expected below.
        if (++sendings < 2) return;
        Bytes reply = frameOf({0xAC, 0x55, 0x00, 0x00, 0x01});
        // Byte 9 of a reply names the setting it confirms and byte 4 = 1 means success. The code
        // is copied from byte 4 of the request, here 0x04 for type detail 1.
        reply[9] = written[4];
        fx.context->DisPatchData(reply.data(), reply.size());
    };
    EXPECT_EQ(fx.context->SetDeviceTypeDetail(1), 0);
    ASSERT_EQ(fx.usb->writes().size(), 2u);
    EXPECT_EQ(fx.usb->writes()[0], frameOf({0xAA, 0x55, 0x00, 0x03, 0x04}));
}

TEST(SettingCommands, SilentDeviceGivesMinusThreeAfterThreeSendings) {
    FakeClock clock;
    FakeContext fx(&clock);
    attach(fx, 0x28E9, 0x0303);
    // Elapsed time is read from the clock handed to the context, so the check measures the
    // context's own waits: 30 × 50 ms = 1500 ms.
    int64_t before = clock.steadyMs();
    EXPECT_EQ(fx.context->SetCommunicationType(1), -3);
    EXPECT_EQ(fx.usb->writes().size(), 3u);
    EXPECT_EQ(fx.usb->writes()[0][4], 5);  // eDevUsing25G
    EXPECT_GE(clock.steadyMs() - before, 1500) << "30 polls of 50 ms on the context's clock";
}

TEST(SettingCommands, UnknownDeviceLogsAndStillSendsWithSubstitutedTarget) {
    LogCapture logs;
    FakeClock clock;
    FakeContext fx(&clock);
    // Only the ids are set and no attach event is raised. The type lookup therefore finds no known
    // device, but unlike the type detail, which a wrong device refuses with -1, the communication
    // type is sent anyway and ends in -3 for want of a reply.
    fx.usb->ids = {0, 0};
    EXPECT_EQ(fx.context->SetCommunicationType(0), -3);
    EXPECT_TRUE(logs.contains("Current Send Type Unknown: eUnknown"));
    ASSERT_FALSE(fx.usb->writes().empty());
    // No attach has been seen, so the connection is still the initial head.
    EXPECT_EQ(fx.usb->writes()[0][3], 0x02) << "0xFF target replaced like any other";
    EXPECT_EQ(fx.usb->writes()[0][4], 6);
}

namespace {
// Whatever a callback on the dispatching thread runs, and what it got.
std::function<int()> gInsideCall;
// Set to 0 before a dispatch; no test here expects 0 from inside a callback, so a 0 left over
// means the callback never ran.
int gInsideResult = 0;

class CallingListener final : public RecordingListener {
public:
    void OnDevCmd(int, unsigned char*) override { gInsideResult = gInsideCall(); }
};
void callingFunction(int, unsigned char*) { gInsideResult = gInsideCall(); }
}  // namespace

TEST(SettingCommands, FromInsideACallbackTheyFailAtOnceAndSendNothing) {
    // The confirmation could only be dispatched once the callback has
    // returned; the argument and device checks come first, as outside.
    struct Case {
        // The first text labels a failing row; the last one, logged, must appear exactly once in
        // the log.
        const char* call;
        std::function<int(KELO_WinForm&)> run;
        int expected;
        const char* logged;
    };
    const Case cases[] = {
        {"SetDeviceTypeDetail(0)", [](KELO_WinForm& c) { return c.SetDeviceTypeDetail(0); }, -3,
         "SetDeviceTypeDetail called from a callback returns -3 at once"},
        {"SetDeviceTypeDetail(1)", [](KELO_WinForm& c) { return c.SetDeviceTypeDetail(1); }, -3,
         "SetDeviceTypeDetail called from a callback returns -3 at once"},
        {"SetCommunicationType(0)", [](KELO_WinForm& c) { return c.SetCommunicationType(0); }, -3,
         "SetCommunicationType called from a callback returns -3 at once"},
        {"SetCommunicationType(1)", [](KELO_WinForm& c) { return c.SetCommunicationType(1); }, -3,
         "SetCommunicationType called from a callback returns -3 at once"},
        {"SetDeviceTypeDetail(7)", [](KELO_WinForm& c) { return c.SetDeviceTypeDetail(7); }, -2,
         "Not implemented type detail: "},
        {"SetCommunicationType(2)", [](KELO_WinForm& c) { return c.SetCommunicationType(2); }, -2,
         "Not implemented CommunicationType: "},
    };
    // A 0xC1 block is a notice that ends in OnDevCmd, which makes it the shortest way into a
    // callback.
    const Bytes notice = frameOf({0xC1});
    for (const Case& c : cases) {
        // A listener object of the client, and a function registered with RegisterCallBack.
        CallingListener object;
        KeloEventListener functions;
        // The cast hides the signature from the compiler, so callingFunction must keep the
        // parameters of OnDevCmd by hand.
        functions.setCallBack(eOnDevCmd, reinterpret_cast<KeloCallBack>(callingFunction));
        // Both casts give the braced list a single element type, so one loop body covers the
        // listener object and the registered function.
        for (IKeloDeviceEvent* listener : {static_cast<IKeloDeviceEvent*>(&object),
                                           static_cast<IKeloDeviceEvent*>(&functions)}) {
            // Log, clock and context are new for each listener, so the counts below belong to one
            // call alone.
            LogCapture logs;
            FakeClock clock;
            FakeContext fx(&clock);
            attach(fx, 0x28E9, 0x0303);
            fx.context->SetDeviceEventListener(listener);
            gInsideCall = [&] { return c.run(*fx.context); };
            gInsideResult = 0;
            // Taken after attach and listener setup, so that any sleep they cause is not charged
            // to the call made in the callback.
            const int sleeps = clock.sleeps();
            fx.context->DisPatchData(notice.data(), notice.size());
            EXPECT_EQ(gInsideResult, c.expected) << c.call;
            EXPECT_TRUE(fx.usb->writes().empty()) << c.call;
            EXPECT_EQ(clock.sleeps(), sleeps) << c.call << ": no confirmation was waited for";
            EXPECT_EQ(logs.count(c.logged), 1) << c.call;
        }
    }
}

// A refusal and a silent device both give -3, so the result cannot tell them apart. The writes
// can: none from inside the callback, three from the later call. That shows the refusal ends with
// the callback and does not stick to the thread.
TEST(SettingCommands, OutsideTheCallbackTheSameThreadWaitsAsBefore) {
    FakeClock clock;
    FakeContext fx(&clock);
    attach(fx, 0x28E9, 0x0303);
    CallingListener listener;
    fx.context->SetDeviceEventListener(&listener);
    gInsideCall = [&] { return fx.context->SetCommunicationType(1); };
    gInsideResult = 0;
    const Bytes notice = frameOf({0xC1});
    fx.context->DisPatchData(notice.data(), notice.size());
    // The callback on this thread was refused; once it has returned, the
    // same thread's call sends and waits.
    EXPECT_EQ(gInsideResult, -3);
    EXPECT_TRUE(fx.usb->writes().empty());
    EXPECT_EQ(fx.context->SetCommunicationType(1), -3);
    EXPECT_EQ(fx.usb->writes().size(), 3u) << "three sendings, each waited for";
}
