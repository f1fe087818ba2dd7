// After-decode processing with a hand-set clock: timeouts, the status hold,
// the head origin rule, the Air head path, publication and the user-action
// trace; and client threads reading the published record while it changes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/kelo_winform.h"
#include "decode/kelo_zeromq.h"
#include "support/fake_context_parts.h"
#include "support/decoder_fixture.h"
#include "support/fake_decoder_parts.h"
#include "support/first_gen_rig.h"
#include "support/log_capture.h"

using namespace kelo;
using namespace kelo::test;

namespace {

// Stands in for the sensor fusion: each step returns the output and code set by the test and
// records the offset it was handed, so the feedback from one step to the next can be checked.
class ScriptedFusion : public IHeadFusion {
public:
    // The comma operator counts the call and then returns 0, so the tests can check that
    // initialisation happens once and not per frame.
    int init() override { return ++inits, 0; }
    int whoAmI() override { return 0x4B; }
    int step(const AirSample&, const HeadImuRecord&, FusionOutput& o, float previous) override {
        previousOffsets.push_back(previous);
        o = output;
        return code;
    }
    int inits = 0;
    int code = 0;
    FusionOutput output{};
    std::vector<float> previousOffsets;
};

using PostDecodeTest = DecoderFixture;

// A Pro head frame with an identity rotation and base battery 90. Its status byte is left at 0,
// which the status tests rely on to produce a drop.
const Bytes64 kHead = frame69(1, 1, {{12, {0x10, 0x27}}, {39, {90}}});

}  // namespace

TEST_F(PostDecodeTest, SilentControllerLosesItsBatteryAfter5001FramesAndLogsOnce) {
    feed(frame69(1, 2, {{4, {7}}, {35, {80}}}));
    // The timeout counts frames, not time: the clock never moves here. After 5000 head frames
    // without one from the left hand the battery is still 80, and the next frame clears it.
    for (int i = 0; i < 5000; ++i) feed(kHead);
    EXPECT_EQ(published().leftHand.battery, 80u);
    feed(kHead);
    EXPECT_EQ(published().leftHand.battery, 0u);
    EXPECT_EQ(state().GetWorkingBattery(1), 0u);
    // Further silent frames must not repeat the message, since the battery is already zero.
    for (int i = 0; i < 10; ++i) feed(kHead);
    EXPECT_EQ(logs.count("can't receive left controller package,set batter zero"), 1);
    EXPECT_EQ(logs.count("can't receive right controller package"), 0);  // never had a battery

    // A new left frame ends the timeout and restores the battery in both the working and the
    // published record.
    feed(frame69(1, 2, {{4, {8}}, {35, {80}}}));
    EXPECT_EQ(published().leftHand.battery, 80u);
    EXPECT_EQ(state().GetWorkingBattery(1), 80u);
}

TEST_F(PostDecodeTest, BaseBatteryIsPublishedZeroFiveSecondsAfterTheLastHeadFrame) {
    const Bytes64 controller = frame69(1, 3);
    feed(controller);
    EXPECT_EQ(published().baseStation.battery, 0u);  // no head frame yet
    feed(kHead);
    EXPECT_EQ(published().baseStation.battery, 90u);
    // The limit is inclusive: 4999 ms after the head frame the battery still shows 90, at 5000 ms
    // it is 0. Controller frames trigger the check but do not restart the period.
    clock.advanceMs(4999);
    feed(controller);
    EXPECT_EQ(state().GetPublishedBaseBattery(), 90u);
    clock.advanceMs(1);
    feed(controller);
    EXPECT_EQ(published().baseStation.battery, 0u);
    EXPECT_EQ(state().GetPublishedBaseBattery(), 0u);
    // Only the published copy is zeroed. The working record keeps the 90 last reported by the
    // device.
    EXPECT_EQ(state().workingRecord().baseStation.battery, 90u);
    EXPECT_EQ(publisher.lastRecord.baseStation.battery, 0u);
}

TEST_F(PostDecodeTest, HeadStatusDropIsHeldFor2000Ms) {
    const Bytes64 flagOn = frame69(1, 1, {{5, {1}}});
    // The frame reports status 0, yet 1 is published: even the first head frame counts as a drop
    // and starts a hold.
    feed(kHead);
    EXPECT_EQ(published().head.statusFlag, 1u);
    clock.advanceMs(1999);
    feed(frame69(1, 2));  // a controller frame in between changes nothing
    EXPECT_EQ(published().head.statusFlag, 1u);
    // The hold ends at exactly 2000 ms; one millisecond earlier the value was still 1.
    clock.advanceMs(1);
    feed(kHead);
    EXPECT_EQ(published().head.statusFlag, 0u);
    EXPECT_EQ(state().workingRecord().head.statusFlag, 0u);

    feed(flagOn);
    EXPECT_EQ(published().head.statusFlag, 1u);
    // The hold is timed from the frame that reports the drop. Timed from the last frame with
    // status 1, it would already have expired after these 5000 ms.
    clock.advanceMs(5000);
    feed(kHead);  // a new drop starts a new hold
    EXPECT_EQ(published().head.statusFlag, 1u);
    clock.advanceMs(2000);
    feed(kHead);
    EXPECT_EQ(published().head.statusFlag, 0u);
}

TEST_F(PostDecodeTest, AirHeadStatusReadsOneOnlyForTheFirst2000Ms) {
    // The frame carries no status bit. The published 1 lasts while less than 2000 ms have passed
    // since the first such frame; after that it stays 0 and no new hold begins.
    const Bytes64 air = frame69(2, 1);
    feed(air);
    EXPECT_EQ(published().head.statusFlag, 1u);
    clock.advanceMs(1000);
    feed(air);
    EXPECT_EQ(published().head.statusFlag, 1u);
    clock.advanceMs(1000);
    feed(air);
    EXPECT_EQ(published().head.statusFlag, 0u);
    feed(air);
    EXPECT_EQ(published().head.statusFlag, 0u);
}

TEST_F(PostDecodeTest, ClientOriginWinsUntilTheDeviceReportsAnotherOne) {
    // Set before any frame arrives, so the first origin reported by the device must not replace
    // it, only be remembered for later comparison.
    state().SetHeadOriginPosition(0, 1.5, 0);
    // origin (0, 1.2, -3): x 0, depth 30000, height 12000
    const Bytes64 first = frame69(1, 1, {{12, {0x10, 0x27}}, {35, {0x30, 0x75}}, {37, {0xE0, 0x2E}}});
    feed(first);
    HeadData h = published().head;
    EXPECT_FLOAT_EQ(h.originPosition.x, 0.0f);
    EXPECT_FLOAT_EQ(h.originPosition.y, 1.5f);
    EXPECT_FLOAT_EQ(h.originPosition.z, 0.0f);
    EXPECT_FLOAT_EQ(h.position.y, -1.5f);
    // Controllers are measured from the same origin as the head: height 0 minus 1.5 gives -1.5.
    feed(frame69(1, 3));
    EXPECT_FLOAT_EQ(published().rightHand.position.y, -1.5f);
    // Repeating the same device origin is no change, so it adds no log line and the client's value
    // stays in force.
    feed(first);
    // 1.1999999 is the float just below 1.2f. The text pins the arithmetic of the scaling more
    // tightly than EXPECT_FLOAT_EQ, which allows a few float steps; computing it in another way
    // may change the digits.
    EXPECT_EQ(logs.count("first HeadOriginPosition x: 0, y: 1.1999999, z: -3"), 1);
    EXPECT_EQ(logs.count("user change HeadOriginPosition x: 0, y: 1.5, z: 0"), 1);
    EXPECT_EQ(logs.count("device change HeadOriginPosition"), 0);
    // The log line names the source file of the setter, so moving that function to another file
    // changes the expected text.
    EXPECT_EQ(logs.count("SetHeadOriginPosition():tracking_state.cpp("), 1);
    EXPECT_EQ(logs.count("Set value x: 0, y: 1.5, z: 0"), 1);

    // 0x32C8 = 13000 differs from the remembered 12000. The device's whole origin (0, 1.3, -3)
    // then replaces the client's, not just the height.
    feed(frame69(1, 1, {{12, {0x10, 0x27}}, {35, {0x30, 0x75}}, {37, {0xC8, 0x32}}}));  // height 13000
    h = published().head;
    EXPECT_EQ(logs.count("device change HeadOriginPosition x: 0, y: 1.3, z: -3"), 1);
    EXPECT_FLOAT_EQ(h.originPosition.y, 1.3f);
    EXPECT_FLOAT_EQ(h.originPosition.z, -3.0f);
    EXPECT_FLOAT_EQ(h.position.y, -1.3f);
}

TEST_F(PostDecodeTest, AirHeadUsesTheFusionAndTheHeadsetOrientation) {
    auto fusion = std::make_shared<ScriptedFusion>();
    make(fusion);
    // Fused values 0, 1 and 2 are x, z and height. Value 13 is the offset that goes into the
    // device message and back into the next fusion step.
    fusion->output.values[0] = 0.1f;
    fusion->output.values[1] = 0.2f;
    fusion->output.values[2] = 1.6f;
    fusion->output.values[13] = 0.25f;
    fusion->output.opticalHeading = 7;
    // The four components have length 1, so normalising leaves them at 0.5 and the results below
    // show the signs: x and y are negated, z and w are not.
    rig.imu.values[9] = 0.5f;
    rig.imu.values[10] = 0.5f;
    rig.imu.values[11] = 0.5f;
    rig.imu.values[12] = 0.5f;

    // An Air head frame carries the base battery in byte 50, where a Pro head frame has it in byte
    // 39.
    feed(frame69(2, 1, {{50, {66}}}));
    HeadData h = published().head;
    EXPECT_FLOAT_EQ(h.position.x, 0.1f);
    EXPECT_FLOAT_EQ(h.position.y, 2.6f);  // 1.6 above the reset origin height -1.0
    EXPECT_FLOAT_EQ(h.position.z, 0.2f);
    EXPECT_FLOAT_EQ(h.rotation.x, -0.5f);
    EXPECT_FLOAT_EQ(h.rotation.y, -0.5f);
    EXPECT_FLOAT_EQ(h.rotation.z, 0.5f);
    EXPECT_FLOAT_EQ(h.rotation.w, 0.5f);
    EXPECT_EQ(published().baseStation.battery, 66u);
    EXPECT_EQ(state().GetHeadType(), eVx1AirHead);
    EXPECT_EQ(fusion->inits, 1);
    EXPECT_EQ(logs.count("sins who am i: 4b"), 1);
    ASSERT_EQ(publisher.headOffsets.size(), 1u);
    EXPECT_EQ(publisher.headOffsets[0], KELOVR::KVector3(0, 0, 0));
    ASSERT_EQ(publisher.deviceMessages.size(), 1u);
    // Bytes 4 to 7 hold value 13 as a little-endian float: 0.25f is 0x3E800000, sent as 00 00 80
    // 3E.
    const Bytes64& m = publisher.deviceMessages[0];
    EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + 9),
              (std::vector<uint8_t>{0xCB, 0, 0, 0, 0x00, 0x00, 0x80, 0x3E, 1}));

    // Byte 43 asks for the capture. The origin becomes 1.6 before the position is computed, so y
    // is 1.6 - 1.6 = 0 in this same frame.
    feed(frame69(2, 1, {{43, {1}}}));  // capture the fused height as origin
    h = published().head;
    EXPECT_FLOAT_EQ(h.position.y, 0.0f);
    EXPECT_FLOAT_EQ(h.originPosition.y, 1.6f);
    EXPECT_EQ(fusion->inits, 1);
    // The first step gets 0 because no output precedes it; the second gets the 0.25 that the first
    // returned.
    EXPECT_EQ(fusion->previousOffsets, (std::vector<float>{0.0f, 0.25f}));
    EXPECT_TRUE(rig.takeSentFrames().empty());  // no recenter requested

    rig.imu = HeadImuRecord{};  // zero orientation: no division by zero
    // A non-zero code is logged by name, and the head record is still published for that frame.
    fusion->code = 3;
    feed(frame69(3, 1));
    h = published().head;
    EXPECT_EQ(h.rotation.x, 0.0f);
    EXPECT_EQ(h.rotation.w, 0.0f);
    EXPECT_EQ(logs.count("Kelo_sins decode error: KVR_ERROR_IN_DATA_ERROR"), 1);
}

TEST_F(PostDecodeTest, PendingRecenterSendsTheHeadPositionOnce) {
    auto fusion = std::make_shared<ScriptedFusion>();
    make(fusion);
    fusion->output.values[0] = 0.1f;
    fusion->output.values[1] = 0.2f;
    fusion->output.values[2] = 1.6f;
    ButtonEventDetector& buttons = state().buttons();
    const int64_t t = clock.steadyMs();
    // The detector takes the left and right button masks and the time. Press, release and press
    // again within 100 ms on the right side leave a recenter request pending.
    buttons.process(0, 0x08, t);
    buttons.process(0, 0, t + 50);
    buttons.process(0, 0x08, t + 100);  // right-hand double press

    // The first frame sends the request and clears it, so the second must send nothing.
    feed(frame69(2, 1));
    feed(frame69(2, 1));
    const std::vector<Bytes64> sent = rig.takeSentFrames();
    ASSERT_EQ(sent.size(), 1u);
    // From byte 6 on, the position follows as little-endian 16-bit values times 10000 in wire
    // order: x 0.1 is 1000, z 0.2 is sent as depth -2000 (0xF830) and the height is 16000. The
    // height is the fused 1.6, without the origin that is taken off for the published y.
    const Bytes64& c = sent[0];
    EXPECT_EQ(std::vector<uint8_t>(c.begin(), c.begin() + 12),
              (std::vector<uint8_t>{0xAA, 0x55, 0x00, 0xFF, 0x29, 2, 0xE8, 0x03, 0x30, 0xF8, 0x80, 0x3E}));
    EXPECT_TRUE(std::all_of(c.begin() + 12, c.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(PostDecodeTest, DeviceListenerHearsEveryPublicationAndTheUserActions) {
    RecordingListener listener;
    events.setDeviceListener(&listener);
    events.setKeyListener(&listener);
    for (int i = 0; i < 3; ++i) feed(kHead);
    EXPECT_EQ(listener.newData, 3);
    EXPECT_EQ(publisher.publications, 3);
    EXPECT_FALSE(publisher.lastFirstGenClass2);
    EXPECT_TRUE(listener.commands.empty());

    const int64_t t = clock.steadyMs();
    ButtonEventDetector& buttons = state().buttons();
    // Left mask 0x08 and right mask 0x04 are both double-pressed. That leaves two actions waiting,
    // which the next frame reports in the order shown below.
    buttons.process(0x08, 0x04, t);
    buttons.process(0, 0, t + 50);
    buttons.process(0x08, 0x04, t + 100);
    feed(kHead);
    EXPECT_EQ(listener.commands, (std::vector<std::string>{R"({"action":"TurnAround","type":"UserActionTrace"})",
                                                           R"({"action":"Recenter","type":"UserActionTrace"})"}));
    // Reporting consumes the actions; a second frame must not send them again, and the counters
    // stay at 1.
    feed(kHead);
    EXPECT_EQ(listener.commands.size(), 2u);
    EXPECT_EQ(state().GetCalibrationCount(), 1u);
    EXPECT_EQ(state().GetTurnAroundCount(), 1u);
}

TEST_F(PostDecodeTest, OnlyCurrentProtocolFramesRaiseNoButtonEvents) {
    RecordingListener listener;
    events.setDeviceListener(&listener);
    events.setKeyListener(&listener);
    for (int i = 0; i < 20; ++i) {
        // Odd frames press 0x08 and even ones release it, 100 ms apart. That rhythm would be a
        // double press if this path ran the button detector, so the empty results show that it
        // does not.
        feed(frame69(1, 2, {{32, {uint8_t(i % 2 ? 0x08 : 0)}}}));
        clock.advanceMs(100);
    }
    EXPECT_TRUE(listener.buttons.empty());
    EXPECT_EQ(state().GetCalibrationCount(), 0u);
    EXPECT_TRUE(listener.commands.empty());
}

TEST_F(PostDecodeTest, ReadersNeverSeeAHalfWrittenRecord) {
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    // Counted so the test can wait for at least 100 snapshots; without that, zero torn records
    // could simply mean that the reader never ran.
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const KeloData d = state().GetPublishedData();
            // A snapshot mixing two publications would pair values of different k. Left and right
            // battery sit in different sub-records, so the comparison spans both.
            if (d.rightHand.sequence != uint8_t(d.rightHand.battery) || d.leftHand.battery != d.rightHand.battery)
                ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 20000; ++i) {
        const uint8_t k = uint8_t(i);
        // Left and right carry the same value in one publication: battery k, sequence k.
        state().workingRecord().leftHand.battery = k;
        state().workingRecord().leftHand.sequence = k;
        feed(frame69(1, 3, {{4, {k}}, {35, {k}}}));
    }
    while (reads.load() < 100) std::this_thread::yield();
    // The reader uses these locals by reference and must be joined before they go out of scope; a
    // thread destroyed while still joinable ends the program.
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

namespace {
// Skips the decoding and runs only the tail under test: the hand frame goes straight to
// publication, whose callback reports each hand that asks for a recenter step.
class RecordingFirstGen : public IFirstGenDecoder {
public:
    void DecodeHandFrame(TrackingState& state, uint8_t*) override {
        state.PublishVx1([&](int hand) { RunRecenterStep(state, hand); });
    }
    void DecodeSplitFrame(TrackingState&, uint8_t*) override {}
    // The bridge record shares the after-decode step of the 0x69 frames, not the tail of the hand
    // frame.
    void DevodeData55(TrackingState& state, const uint8_t*, size_t) override { state.AffterDecodeData69(); }
    void RunRecenterStep(TrackingState&, int hand) override { recenterHands.push_back(hand); }
    std::vector<int> recenterHands;
};
}  // namespace

TEST_F(PostDecodeTest, FirstGenerationTailRunsTheButtonDetectorAndTheRecenterStep) {
    auto firstGen = std::make_unique<RecordingFirstGen>();
    // The raw pointer is taken before ownership moves into the decoder and stays valid only while
    // that decoder lives.
    RecordingFirstGen* seen = firstGen.get();
    DecoderDependencies deps;
    // The factory moves the single object out, so it can serve one call; a second would return
    // null.
    deps.firstGen = [&firstGen](const FirstGenLinks&) { return std::move(firstGen); };
    decoder = std::make_unique<KELO_ZeroMQ>(rig.links(rig.imuSource), std::move(deps));
    RecordingListener listener;
    events.setKeyListener(&listener);
    events.setDeviceListener(&listener);
    uint8_t frame[64] = {0x11};
    // Writes the buttons into the working record in place of a decoded frame, publishes, and then
    // lets 100 ms pass, so each call is one step on the time line.
    auto handFrame = [&](uint32_t rightButtons) {
        state().workingRecord().rightHand.buttons = rightButtons;
        decoder->DecodeHandFrame(frame);
        clock.advanceMs(100);
    };
    handFrame(0x08);
    handFrame(0);
    // The class changes before the second press, so the publication that completes the double
    // press is also the one that must carry class 2.
    state().setProtocolClass(2);
    // Press at 0, release at 100 and press at 200 ms form the double press. Hand 2, the right one,
    // gets the recenter step.
    handFrame(0x08);
    EXPECT_EQ(seen->recenterHands, std::vector<int>{2});
    EXPECT_EQ(state().GetCalibrationCount(), 1u);
    EXPECT_EQ(listener.calibrations, 1);
    EXPECT_EQ(listener.newData, 3);
    EXPECT_TRUE(publisher.lastFirstGenClass2);
    // The bits are stored per hand from index 0, so index 1 is the right hand, unlike the hand
    // numbers 1 and 2 used elsewhere.
    EXPECT_EQ(publisher.doubleClickBits[1], 0x08u);
    EXPECT_TRUE(listener.commands.empty());  // this tail sends no user-action trace
    handFrame(0);
    EXPECT_EQ(seen->recenterHands.size(), 1u);
}

namespace {
// The rig's clock that counts every reading of the time.
class CountingClock final : public platform::IClock {
public:
    // The comma operator counts the reading and then returns the inner clock's value.
    int64_t ticks() const override { return ++m_Reads, m_Clock.ticks(); }
    int64_t steadyNs() const override { return ++m_Reads, m_Clock.steadyNs(); }
    int64_t steadyMs() const override { return ++m_Reads, m_Clock.steadyMs(); }
    // A conversion of a reading already made, not a reading.
    int64_t steadyMsAt(int64_t ns) const override { return ns / 1000000; }
    int reads() const { return m_Reads; }

private:
    FakeClock m_Clock;
    // Mutable because the clock interface is const, while counting changes the object.
    mutable int m_Reads = 0;
};

// 172-byte bridge record of the left hand.
std::vector<uint8_t> bridgeHandRecord() {
    std::vector<uint8_t> r(172);
    r[0] = 0x55;
    frame::putU32(r.data(), 8, 512);
    frame::putF32(r.data(), 36, 1.0f);  // w
    return r;
}
}  // namespace

// Each frame takes its time from the clock once, whatever its kind and path
// (a controller frame with the head's status held, a head frame, an Air head
// frame, a bridge record, a first-generation hand frame).
TEST(FrameTime, EveryFrameReadsTheClockOnce) {
    // Built once outside the lambdas, which capture them by reference. The fixed-size frames are
    // copied before each call, so the second feed gets the same bytes even if decoding altered the
    // first copy.
    const auto airFrame = frame69(3, 1);
    const auto bridge = bridgeHandRecord();
    const Bytes64 handFrame = PlainFrame(0x11).put(22, 80).sealed(kFirstGenTestKey);
    const struct {
        const char* name;
        std::function<void(KELO_ZeroMQ&)> feed;
    } kinds[] = {
        {"0x69 controller", [](KELO_ZeroMQ& d) { Bytes64 f = frame69(1, 2); d.DevodeData69(f.data()); }},
        {"0x69 head", [](KELO_ZeroMQ& d) { Bytes64 f = frame69(1, 1, {{5, {1}}}); d.DevodeData69(f.data()); }},
        {"Air head", [&](KELO_ZeroMQ& d) { Bytes64 f = airFrame; d.DevodeData69(f.data()); }},
        {"bridge record", [&](KELO_ZeroMQ& d) { d.DevodeData55(bridge.data(), bridge.size()); }},
        {"hand frame", [&](KELO_ZeroMQ& d) { Bytes64 f = handFrame; d.DecodeHandFrame(f.data()); }},
    };
    for (const auto& kind : kinds) {
        // Everything is fresh for each kind, so no state carries over. The decoder is declared
        // last and destroyed first, because it is built from links to the objects above it.
        CountingClock clock;
        ClientEvents events;
        FakePublisher publisher;
        OutboundFrames outbound;
        FixedHeadImu imu{initialNetworkImuRecord()};
        TrackingState state(clock, events, publisher);
        DecoderDependencies deps;
        deps.logPackLost = [] { return false; };
        KELO_ZeroMQ decoder({clock, state, events, publisher, publisher, imu, outbound}, std::move(deps));
        // The same key sealed the hand frame above; with another one that frame would be rejected
        // and the publication count would fall short.
        decoder.SetFrameKey(kFirstGenTestKey);
        kind.feed(decoder);  // the first frame of a kind may log its first line
        // Taken after the first frame, so readings made during construction or for first-time log
        // lines are not counted.
        const int before = clock.reads();
        kind.feed(decoder);
        EXPECT_EQ(clock.reads() - before, 1) << kind.name;
        // Guards the reading count: a frame dropped early could also read the clock once without
        // having passed through the whole path.
        EXPECT_EQ(publisher.publications, 2) << kind.name << ": both frames were published";
    }
}

// The USB entry's reading of the clock for its interval check is the frame's
// time as well: one reading per frame through the whole context.
TEST(FrameTime, TheUsbEntryReadsTheClockOncePerFrame) {
    CountingClock clock;
    std::shared_ptr<FakeUsbDev> usb = std::make_shared<FakeUsbDev>();
    ContextParts parts;
    // Only a pointer is handed over, so the clock is declared before the context and outlives it.
    parts.clock = &clock;
    // Fakes replace the USB, UDP and message-queue parts, while the decoder is the real one, so
    // the count covers the path from the USB entry through decoding.
    parts.makeUsb = [&] { return usb; };
    parts.makeUdp = [] { return std::make_unique<FakeUdp>(); };
    parts.makeZmq = [](ClientEvents& events) { return std::make_unique<FakeZmq>(events); };
    parts.makeDecoder = [](const DecoderLinks& links) { return std::make_unique<KELO_ZeroMQ>(links); };
    KELO_WinForm context(std::move(parts));
    const Bytes64 controller = frame69(1, 2, {{35, {80}}});
    const Bytes64 head = frame69(1, 1, {{5, {1}}});
    // The clock stands still here, so both frames of a pair arrive at the same moment, with no
    // time between them for the interval check.
    for (const Bytes64* frame : {&controller, &head}) {
        context.onLibUsbNewData(frame->data());  // the first frame of a kind may log its first line
        const int before = clock.reads();
        context.onLibUsbNewData(frame->data());
        EXPECT_EQ(clock.reads() - before, 1);
    }
    // Read after the head frames as well, so it also shows that they left the left-hand battery
    // alone.
    EXPECT_EQ(context.trackingState().GetPublishedData().leftHand.battery, 80u) << "the frames were decoded";
}
