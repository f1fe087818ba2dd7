// The first-generation kit through the whole library as a client sees it: a
// recording of hand frames, enciphered with the configured key, replayed in
// file mode; the records handed to the client follow the kit's truth and the
// doubled recenter press reaches the registered button callbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <vector>

#include "kelo/kelodevice.h"
#include "sim/first_gen_kit.h"
#include "sim/frame_encoder.h"
#include "wire/raw_record.h"
#include "support/fake_context_parts.h"

using kelo::test::waitFor;

namespace {
// Replays recordings made by the simulated kit through the library's exported calls and compares
// what comes out with what the kit knows to be true. The callbacks run on the library's frame
// thread and append to shared lists under one mutex; the test polls the record count, closes the
// device and only then reads the lists. Key, callbacks and file mode are set before the device is
// opened. A second recording, of bridge records, is checked by polling the current data instead of
// through the callbacks.
struct ButtonCall {
    char kind;
    int device;
    unsigned button;
    bool operator==(const ButtonCall&) const = default;
};

// Filled on the library's frame thread, read by the test after the close.
std::mutex gMutex;
std::vector<KeloData> gRecords;
std::vector<ButtonCall> gButtons;

void onNewData(KeloData* record) {
    std::lock_guard<std::mutex> lock(gMutex);
    // Stores a copy, so the test does not depend on the pointer once the callback has returned.
    gRecords.push_back(*record);
}
void onPressed(int device, unsigned button) {
    std::lock_guard<std::mutex> lock(gMutex);
    gButtons.push_back({'P', device, button});
}
void onDoubleClicked(int device, unsigned button) {
    std::lock_guard<std::mutex> lock(gMutex);
    gButtons.push_back({'D', device, button});
}
size_t recordCount() {
    // Takes the lock itself, and the mutex is not recursive, so this must not be called by code
    // that already holds it.
    std::lock_guard<std::mutex> lock(gMutex);
    return gRecords.size();
}

kelo::sim::FirstGenKitSettings kitSettings() {
    kelo::sim::FirstGenKitSettings s;
    s.product = kelo::sim::FirstGenProduct::Hand;
    // Each word holds four bytes of the configured hex string, lowest byte first. The string set
    // in the test and these words must change together, or the frames cannot be deciphered.
    s.key = kelo::xxtea::Key{0x33221100, 0x77665544, 0xBBAA9988, 0xFFEEDDCC};
    s.recenterDoublePress = true;
    return s;
}

constexpr double kSeconds = 6.5;        // the right hand double-presses at 5.25 s, the left at 6.0 s
constexpr double kWarmUpSeconds = 3.0;
constexpr double kFirstRecenter = 5.25;  // the filters turn from here on
}  // namespace

TEST(EndToEndFirstGen, HandFrameRecordingReplaysIntoTheKitsTruthAndButtonEvents) {
    SetConfig_String("sFrameKey", "00112233445566778899aabbccddeeff");
    std::vector<kelo::sim::FirstGenKitFrame> frames;
    {
        kelo::sim::FirstGenKit kit(kitSettings());
        frames = kit.run(kSeconds);
        // The first kit has already run its course, so the file is written from a fresh one. The
        // comparison relies on equal settings giving the same frames in both runs.
        kelo::sim::FirstGenKit again(kitSettings());
        ASSERT_TRUE(kelo::sim::writeFirstGenRawDataFile("first.raw", again, kSeconds));
    }
    // Registered before the device is opened, because a record delivered earlier would be missed
    // and the counts would not match.
    RegisterCallBack(eOnNewData, KELO_CALLBACK(&onNewData));
    RegisterCallBack(eOnButtonPressed, KELO_CALLBACK(&onPressed));
    RegisterCallBack(eOnButtonDoubleClicked, KELO_CALLBACK(&onDoubleClicked));
    EnalebFileDataMode(L"first.raw");
    OpenKeloDeviceNoZMQ();
    // Allows the length of the recording plus ten seconds, 6500 + 10000 = 16500 ms.
    ASSERT_TRUE(waitFor([&] { return recordCount() >= frames.size(); }, int(kSeconds * 1000) + 10000))
        << recordCount() << " of " << frames.size();
    // Closed before the lock is taken: a callback waiting for the mutex could otherwise hold up
    // the close.
    CloseKeloDevice();

    std::lock_guard<std::mutex> lock(gMutex);
    // Ends the test on a mismatch, since the loop pairs frame i with record i and would read past
    // the shorter list.
    ASSERT_EQ(gRecords.size(), frames.size()) << "one record per hand frame";
    double sumSquares = 0.0;
    int samples = 0;
    // Reported heights are measured from this origin while the kit's hand heights are not, so it
    // is subtracted from the truth's y below.
    const float originY = frames.front().expected.head.originPosition.y;
    for (size_t i = 0; i < frames.size(); ++i) {
        const kelo::sim::FirstGenKitFrame& f = frames[i];
        const KeloData& r = gRecords[i];
        const bool left = f.device == kelo::sim::Device::LeftHand;
        // A record carries both hands, but only the hand whose frame produced it is compared.
        const ControllerData& hand = left ? r.leftHand : r.rightHand;
        EXPECT_EQ(hand.sequence, f.sequence) << i;
        EXPECT_EQ(hand.battery, (left ? f.expected.leftHand : f.expected.rightHand).battery) << i;
        if (!left) {
            EXPECT_NEAR(r.head.position.x, f.expected.head.position.x, 1.5e-4) << i;
            EXPECT_NEAR(r.head.position.y, f.expected.head.position.y, 1.5e-4) << i;
            EXPECT_EQ(r.baseStation.battery, f.expected.baseStation.battery) << i;
        }
        // Only the position error is limited to the span from 3.0 s up to 5.25 s; the checks above
        // run for every frame.
        if (f.time < kWarmUpSeconds || f.time >= kFirstRecenter) continue;
        const KELOVR::KVector3& truth = (left ? f.left : f.right).position;
        const double dx = hand.position.x - truth.x, dy = hand.position.y - (truth.y - originY),
                     dz = hand.position.z - truth.z;
        sumSquares += dx * dx + dy * dy + dz * dz;
        ++samples;
    }
    // The root mean square of the distance in space: the three axes are summed per sample and
    // divided by the number of samples, not by three times that. With no samples the result is not
    // a number and the limit below fails.
    const double rms = std::sqrt(sumSquares / samples);
    std::printf("hand frames through the library: position RMS %.4f m over %d samples\n", rms, samples);
    EXPECT_LT(rms, 0.002);

    std::vector<ButtonCall> doubles;
    int recenterPresses = 0;
    for (const ButtonCall& call : gButtons) {
        if (call.kind == 'D') doubles.push_back(call);
        else recenterPresses += call.button == 0x08;
    }
    // The order is that of the presses: the right hand, device 2, at 5.25 s and the left, device
    // 1, at 6.0 s.
    EXPECT_EQ(doubles, (std::vector<ButtonCall>{{'D', 2, 0x08}, {'D', 1, 0x08}}));
    EXPECT_EQ(recenterPresses, 4) << "each double press is two presses";
    EXPECT_EQ(GetCalibrationCount(), 2u);
}

// A recording keeps the first 64 bytes of every block, so a bridge record
// replays its device word, battery and pose; what lies beyond byte 63
// (velocities, buttons, touchpad, aux) reads as zero.
TEST(EndToEndFirstGen, BridgeRecordRecordingReplaysItsPose) {
    kelo::sim::Pose pose;
    pose.position = KELOVR::KVector3(0.25f, 1.25f, -1.5f);
    pose.rotation = KELOVR::KQuaternion(0.0f, 0.6f, 0.0f, 0.8f);
    // Velocity and buttons are given non-zero values so that the zeros expected at the end show
    // they were cut off, not that they were never set.
    pose.velocity = KELOVR::KVector3(0.5f, 0.0f, 0.0f);
    kelo::sim::ControllerFields fields;
    fields.battery = 77;
    fields.buttons = 0x21;
    {
        // The inner block closes the stream, so the file is complete before the replay opens it.
        std::ofstream out("bridge.raw", std::ios::binary);
        for (int i = 0; i < 30; ++i) {
            const kelo::sim::BridgeRecord r = kelo::sim::encodeBridgeRecord(kelo::sim::kBridgeLeftHand, pose, fields, 1.5f);
            const kelo::RawRecord record = kelo::makeRawRecord(0, r);
            out.write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
        }
    }
    EnalebFileDataMode(L"bridge.raw");
    OpenKeloDeviceNoZMQ();
    // The recorded z is -1.5, so a value other than zero shows that a record has arrived.
    ASSERT_TRUE(waitFor([] { return GetData().leftHand.position.z != 0.0f; }, 10000));
    const ControllerData left = GetData().leftHand;
    CloseKeloDevice();
    EXPECT_FLOAT_EQ(left.position.x, 0.25f);
    EXPECT_FLOAT_EQ(left.position.y, 1.25f);
    EXPECT_FLOAT_EQ(left.position.z, -1.5f);
    EXPECT_FLOAT_EQ(left.rotation.y, 0.6f);
    EXPECT_FLOAT_EQ(left.rotation.w, 0.8f);
    EXPECT_EQ(left.battery, 77u);
    EXPECT_EQ(left.velocity.x, 0.0f) << "beyond the recorded 64 bytes";
    EXPECT_EQ(left.buttons, 0u) << "beyond the recorded 64 bytes";
}
