// The whole library as a client sees it, fed by the virtual kit: through a
// recording in file mode, and through a real UDP socket in network mode.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "base/kelo_config.h"
#include "core/kelo_winform.h"
#include "kelo/kelodevice.h"
#include "platform/port_manager.h"
#include "sim/virtual_kit.h"
#include "support/fake_context_parts.h"
#include "support/free_ports.h"
#include "wire/raw_record.h"
#include "base/packed_record_access.h"

using kelo::test::freeUdpPort;
using kelo::test::waitFor;

namespace {
// Compares per component with an absolute tolerance of 1e-5. The checks are EXPECT, so a mismatch
// in x still lets y and z be reported, and the caller runs on.
void expectNear(const KELOVR::KVector3& a, const KELOVR::KVector3& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-5) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5) << what;
}

// Quaternions are compared component by component, so q and -q count as different although they
// are the same rotation: w of 1 against -1 fails by 2.
void expectNear(const KELOVR::KQuaternion& a, const KELOVR::KQuaternion& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-5) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5) << what;
    EXPECT_NEAR(a.w, b.w, 1e-5) << what;
}

// Compares a chosen subset of the record: a field not named here, such as touchpadY, can differ
// without failing a test.
KELO_PACKED_RECORD_ACCESS void expectRecord(const KeloData& got, const KeloData& want) {
    expectNear(got.head.position, want.head.position, "head position");
    expectNear(got.head.rotation, want.head.rotation, "head rotation");
    expectNear(got.head.originPosition, want.head.originPosition, "head origin");
    // 0 selects the left hand and 1 the right. The velocity label is the same for both, so a
    // failure there does not say which hand it was.
    for (int hand = 0; hand < 2; ++hand) {
        const ControllerData& g = hand ? got.rightHand : got.leftHand;
        const ControllerData& w = hand ? want.rightHand : want.leftHand;
        expectNear(g.position, w.position, hand ? "right position" : "left position");
        expectNear(g.rotation, w.rotation, hand ? "right rotation" : "left rotation");
        expectNear(g.velocity, w.velocity, "velocity");
        EXPECT_EQ(g.buttons, w.buttons);
        EXPECT_EQ(g.battery, w.battery);
        EXPECT_EQ(g.sequence, w.sequence);
        EXPECT_FLOAT_EQ(g.touchpadX, w.touchpadX);
    }
    EXPECT_EQ(got.baseStation.battery, want.baseStation.battery);
}

// Atomic because records can arrive on another thread while a test polls the count. No test resets
// it, yet three compare it with exact values, so each of those must start in a process where
// nothing has been counted.
std::atomic<int> gRecords{0};
void countRecord(KeloData*) { ++gRecords; }

}  // namespace

TEST(EndToEnd, KitRecordingReplaysIntoTheRecordsTheKitPredicts) {
    kelo::sim::VirtualKit kit;
    std::vector<kelo::sim::KitFrame> frames = kit.run(1.0);
    ASSERT_GT(frames.size(), 300u);
    {
        // The first kit has already advanced by a second, so a fresh one writes the file. The
        // comparison rests on two default kits producing the same frames.
        kelo::sim::VirtualKit again;
        ASSERT_TRUE(kelo::sim::writeKitRawDataFile("kit.raw", again, 1.0));
    }
    // Registered before the open, so that the first replayed record is counted too; the exact
    // count below depends on it.
    RegisterCallBack(eOnNewData, reinterpret_cast<KeloCallBack>(&countRecord));
    EnalebFileDataMode(L"kit.raw");
    OpenKeloDeviceNoZMQ();
    ASSERT_TRUE(waitFor([&] { return gRecords >= int(frames.size()); }, 10000)) << gRecords;
    CloseKeloDevice();
    // The wait ends as soon as enough records have come; only this equality, taken after the
    // close, catches a surplus.
    EXPECT_EQ(gRecords, int(frames.size()));
    expectRecord(GetData(), frames.back().expected);
    // Integer division by three, rounded up: a battery of 7 gives (7 + 2) / 3 = 3, and 6 gives 8 /
    // 3 = 2.
    EXPECT_EQ(GetBatteryNumber(1), int((frames.back().expected.leftHand.battery + 2) / 3));
    KeloLinkCounters counters{};
    ASSERT_TRUE(KeloGetLinkCounters(&counters));
    EXPECT_EQ(counters.replayBytesTotal, frames.size() * kelo::kRawRecordSize);
    EXPECT_EQ(counters.replayBytesRead, counters.replayBytesTotal) << "played to the end";
}

TEST(EndToEnd, KitOverUdpReachesGetDataAndCommandsReachTheBridge) {
    int port = freeUdpPort();
    // The port has to be in the configuration before the open, and the frames below are sent to
    // the same number.
    ASSERT_TRUE(kelo::writePortConfiguration("{\"ReceiveDataPort\":" + std::to_string(port) + "}"));
    EnableUDPDateMode("127.0.0.1");
    OpenKeloDeviceNoZMQ();

    // Never bound explicitly: the system picks its port at the first sendto, which is why the peer
    // port is later only checked to be nonzero.
    int bridge = ::socket(AF_INET, SOCK_DGRAM, 0);
    // 100000 microseconds, a tenth of a second: if no command comes, recv returns -1 and the size
    // assertion fails instead of the test hanging.
    timeval timeout{0, 100000};
    ::setsockopt(bridge, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in library{};
    library.sin_family = AF_INET;
    library.sin_port = htons(uint16_t(port));
    library.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    kelo::sim::VirtualKit kit;
    kelo::sim::KitFrame last;
    for (int i = 0; i < 90; ++i) {
        last = kit.next();
        ::sendto(bridge, last.bytes.data(), last.bytes.size(), 0, reinterpret_cast<sockaddr*>(&library),
                 sizeof library);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // Sending does not wait for decoding, so the last frame has to be awaited before its record is
    // compared. A hand and the head must both match.
    ASSERT_TRUE(waitFor([&] { return GetData().rightHand.sequence == last.expected.rightHand.sequence &&
                                     GetData().head.position.x == last.expected.head.position.x; }));
    expectRecord(GetData(), last.expected);
    KeloLinkCounters counters{};
    ASSERT_TRUE(KeloGetLinkCounters(&counters));
    EXPECT_EQ(counters.udpBoundPort, port);
    EXPECT_EQ(counters.udpPeerAddress, 0x7F000001u) << "the bridge, learned from its datagrams";
    EXPECT_NE(counters.udpPeerPort, 0u);
    EXPECT_EQ(counters.peerDrops, 0u);
    EXPECT_FALSE(KeloGetLinkCounters(nullptr));

    // The bytes after the first five are zero. Byte 3 goes in as 0xFF and is expected to arrive as
    // 0x02, so the library rewrites it on the way.
    unsigned char command[64] = {0xAA, 0x55, 0x01, 0xFF, 0x07};
    DevSendComand(command);
    // Larger than a 64-byte command, so an overlong datagram shows up as a wrong size rather than
    // being cut to 64.
    uint8_t received[128] = {};
    ssize_t n = ::recv(bridge, received, sizeof received, 0);
    ASSERT_EQ(n, 64);
    EXPECT_EQ(received[0], 0xAA);
    EXPECT_EQ(received[3], 0x02) << "the target byte for the bridge";
    EXPECT_EQ(received[4], 0x07);
    EXPECT_TRUE(triggerHapticPulse(2, 80));
    n = ::recv(bridge, received, sizeof received, 0);
    ASSERT_EQ(n, 64);
    EXPECT_EQ(received[1], 0x66);
    EXPECT_EQ(received[3], 80);
    ::close(bridge);
    CloseKeloDevice();
}

TEST(EndToEnd, MixedFramesThroughTheUsbFaceGiveTheKitsRecordsAndEvents) {
    // Version 4 frames, enciphered with the configured key and checked.
    SetConfig_String("sFrameKey", "00112233445566778899aabbccddeeff");
    kelo::sim::KitSettings settings;
    settings.version = 4;
    // The key string read as four little-endian words: its first bytes 00 11 22 33 make
    // 0x33221100. The string and these words must change together.
    settings.key = kelo::xxtea::Key{0x33221100, 0x77665544, 0xBBAA9988, 0xFFEEDDCC};
    kelo::sim::VirtualKit kit(settings);
    EnableDataCheck(true);
    RegisterCallBack(eOnNewData, reinterpret_cast<KeloCallBack>(&countRecord));
    auto* context = kelo::KELO_WinForm::getInstance();
    kelo::sim::KitFrame frame;
    for (int i = 0; i < 240; ++i) {
        frame = kit.next();
        // Hands the frame straight to the context with no device open. The record is compared on
        // the next line without a wait, so decoding must be finished when this call returns.
        context->onLibUsbNewData(frame.bytes.data());
        expectRecord(GetData(), frame.expected);
        // Stops at the first bad frame and names it, instead of repeating similar failures for the
        // rest of the 240.
        if (HasFailure()) FAIL() << "frame " << i;
    }
    EXPECT_EQ(gRecords, 240);
}

TEST(EndToEnd, AFrameKeySetAfterTheContextExistsTakesEffectAtOnce) {
    EXPECT_EQ(GetDataMode(), 0);  // the context exists, with no key
    EnableDataCheck(true);
    RegisterCallBack(eOnNewData, reinterpret_cast<KeloCallBack>(&countRecord));
    kelo::sim::KitSettings settings;
    settings.key = kelo::xxtea::Key{0x33221100, 0x77665544, 0xBBAA9988, 0xFFEEDDCC};
    kelo::sim::VirtualKit kit(settings);
    auto* context = kelo::KELO_WinForm::getInstance();
    // Each call takes the next frame from the same kit, which keeps enciphering with the key it
    // was built with, whatever the library's key becomes.
    auto feed = [&] {
        const kelo::sim::KitFrame frame = kit.next();
        context->onLibUsbNewData(frame.bytes.data());
        return frame;
    };
    feed();
    EXPECT_EQ(gRecords, 0) << "all-zero key: the CRC fails";
    KeloLinkCounters counters{};
    ASSERT_TRUE(KeloGetLinkCounters(&counters));
    EXPECT_EQ(counters.crcDrops, 1u);

    SetConfig_String("sFrameKey", "00112233445566778899aabbccddeeff");
    for (int i = 0; i < 3; ++i) feed();
    EXPECT_EQ(gRecords, 3) << "the key takes effect without a restart";

    // Written behind the library's back: read again when the check is turned on.
    kelo::KeloConfig::instance().setValue("sFrameKey", "ffeeddccbbaa99887766554433221100");
    // The check is already on; it is this repeated call that makes the library pick up the changed
    // key.
    EnableDataCheck(true);
    feed();
    EXPECT_EQ(gRecords, 3) << "a frame under the old key no longer passes";
}
