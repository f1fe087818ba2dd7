/*
 * Decodes a first-generation hand frame: deciphers a copy, checks its CRC, fills the hand's
 * record, feeds the hand's filter and publishes. A right-hand frame also carries the head and the
 * base station's battery, while a left-hand frame works with the head already in the working
 * record. The filters, the head copy and the yaw correction live in FirstGenShared, where the
 * recenter step finds them. Order matters: the head is decoded before the feed, which needs its
 * origin height, and publishing comes last.
 */
#include "decode/hand_frame_decoder.h"

#include <cmath>
#include <cstring>

#include "base/console_output.h"
#include "decode/first_gen_fields.h"
#include "decode/tracking_state.h"
#include "platform/file.h"
#include "wire/crc8.h"
#include "wire/frame_cipher.h"
#include "wire/frame_fields.h"
#include "wire/xxtea.h"
#include "base/packed_record_access.h"

namespace kelo {
namespace {
using frame::i16;
using frame::u16;
constexpr uint8_t kTouchBit = 0x20;
// In raw gyroscope counts, as the head's angular velocity is not scaled here.
constexpr float kFreezeGyroCounts = 10.0f;
constexpr int kFreezeAfterFrames = 60;
constexpr int64_t kNanosecondsPerMs = 1000000;

fusion::Vec3 vec(const KELOVR::KVector3& v) { return {v.x, v.y, v.z}; }
fusion::Vec3 counts(const uint8_t* f, size_t k) { return {float(i16(f, k)), float(i16(f, k + 2)), float(i16(f, k + 4))}; }
KELOVR::KVector3 countsVector(const uint8_t* f, size_t k) {
    return {float(i16(f, k)), float(i16(f, k + 2)), float(i16(f, k + 4))};
}
KELOVR::KVector3 position(const uint8_t* f, size_t k, bool ceiling) {
    return firstgen::pos(i16(f, k), i16(f, k + 2), u16(f, k + 4), ceiling);
}
}  // namespace

KELO_PACKED_RECORD_ACCESS void HandFrameDecoder::decode(TrackingState& state, const uint8_t* frame) {
    m_Shared.startFilters();
    // Set before the CRC check, so even a frame that is then dropped marks the hand path as
    // running.
    m_Shared.handPathStarted = true;
    std::memcpy(m_Deciphered.data(), frame, kFrameSize);
    xxtea::decipherFrame(m_Deciphered.data() + wire::kFirstGenCipherStart, m_Shared.key.load());
    const uint8_t* f = m_Deciphered.data();
    if (!frameIntact(f)) {
        state.countCrcDrop();
        consolePrintf("CRCError::Pack%d\n", int(f[0]));
        return;
    }
    // Any first byte other than the left hand's is taken as the right hand, so the caller must
    // pass hand frames only.
    const int hand = f[0] == wire::kLeftHandFrame ? fusion::ControllerFilters::kLeft : fusion::ControllerFilters::kRight;
    // An empty std::function throws when called, hence the test before the call.
    const bool logPackLost = m_Shared.logPackLost && m_Shared.logPackLost();
    if (logPackLost) countPackLoss(state, hand);

    const bool ceiling = state.cellingMode();
    const KeloData& working = state.workingRecord();
    // Starts from the working record, so fields the frame does not carry keep their last values.
    ControllerData data = hand == 1 ? working.leftHand : working.rightHand;
    data.buttons = f[19];
    data.touched = f[19] & kTouchBit;
    data.touchpadX = firstgen::pad(f[20]);
    data.touchpadY = firstgen::pad(f[21]);
    data.battery = firstgen::battery(f[22]);
    data.statusFlag = f[23];
    data.sequence = f[24];
    firstgen::HandSample& sample = m_Shared.feed.current(hand);
    sample.sensors.position = vec(position(f, 1, ceiling));
    sample.sensors.accel = counts(f, 7);
    sample.sensors.gyro = counts(f, 13);
    sample.sequence = f[24];

    // A left-hand frame keeps this head; the feed below needs its origin height.
    HeadData head = working.head;
    uint32_t baseBattery = working.baseStation.battery;
    if (hand == fusion::ControllerFilters::kRight) {
        head = decodeHead(state, working.head);
        baseBattery = firstgen::battery(f[58]);
        // Stored before the freeze step, so the copy always holds this frame's head.
        m_Shared.headCopy = head;
        freezeHead(head);
    }
    // The feed runs before this frame is applied or published, so it sees the record as clients
    // last got it.
    const ControllerData& published = hand == 1 ? state.publishedRecord().leftHand : state.publishedRecord().rightHand;
    // The feed is timed only for the statistics, on the performance counter.
    const int64_t feedStartNs = logPackLost ? state.clock().steadyNs() : 0;
    const float distance =
        m_Shared.feed.feed(hand, firstgen::FeedVariant::HandFrame, data, published, head.originPosition.y);
    const int64_t feedNs = logPackLost ? state.clock().steadyNs() - feedStartNs : 0;
    // After the feed, which therefore gets the unscaled touchpad without direction bits.
    firstgen::finishTouchpad(data);
    state.apply(HandRecordUpdate{hand, data});

    if (hand == fusion::ControllerFilters::kRight) {
        // Makes the height relative to the head's origin; the base station update below takes the
        // same origin height, negated.
        head.position.y -= head.originPosition.y;
        // Taken from the copy, so the rotation is this frame's even when freezeHead has put back
        // an earlier head.
        const KELOVR::KQuaternion& c = m_Shared.headCopy.rotation;
        const fusion::Quat out = fusion::multiply(m_Shared.headCorrection, {c.w, c.x, c.y, c.z});
        // The correction is applied in the frame's own axes; only then are y and z swapped and the
        // signs turned for the record.
        head.rotation = {-out.x, -out.z, -out.y, out.w};
        state.apply(HeadRecordUpdate{head, true, baseBattery, -head.originPosition.y});
    }
    if (logPackLost && state.packLoss(hand).updated()) {
        StatisticsSample& s = state.packLoss(hand).sample();
        // For example, 250000 ns become 0.25 ms.
        s.feedMilliseconds = float(double(feedNs) / double(kNanosecondsPerMs));
        s.positionDistance = distance;
        state.accumulateStatistics(s);
    }
    // The step reads the working record when it is called, with this frame's hand and head already
    // applied.
    state.PublishVx1([&](int recenterHand) { runRecenterStep(m_Shared, state.workingRecord(), recenterHand); });
}

// Reads the deciphered copy, so it is valid only after decode has filled and checked it. Fields
// not set here come from the previous head.
HeadData HandFrameDecoder::decodeHead(TrackingState& state, const HeadData& previous) const {
    const uint8_t* f = m_Deciphered.data();
    const bool ceiling = state.cellingMode();
    HeadData head = previous;
    head.position = position(f, 25, ceiling);
    head.rawAcceleration = countsVector(f, 31);
    head.angularVelocity = countsVector(f, 37);
    head.originPosition = position(f, 43, ceiling);
    state.FixHeadOriginPosition(head.originPosition);
    // The frame holds w first, at byte 49, while the constructor takes x, y, z, w.
    KELOVR::KQuaternion q(float(i16(f, 51)), float(i16(f, 53)), float(i16(f, 55)), float(i16(f, 49)));
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // An all-zero quaternion stays zero instead of becoming NaN.
    if (length != 0.0f) q = {q.x / length, q.y / length, q.z / length, q.w / length};
    head.rotation = q;
    head.statusFlag = f[57];
    return head;
}

// A head whose gyroscope has barely changed for more than 60 frames is
// reported as it was when it came to rest.
void HandFrameDecoder::freezeHead(HeadData& head) {
    if (m_FreezeCache) {
        const KELOVR::KVector3 a = m_FreezeCache->angularVelocity;
        const KELOVR::KVector3 b = head.angularVelocity;
        // Compared with the stored head and not with the last frame, so a slow drift also ends the
        // rest once it adds up to 10 counts.
        const float d = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
        if (d < kFreezeGyroCounts) {
            // The count is tested before it goes up: the first still frame sees 0 and the 62nd
            // sees 61, which makes it the first to be replaced.
            if (m_FreezeCount > kFreezeAfterFrames) head = *m_FreezeCache;
            ++m_FreezeCount;
            return;
        }
    }
    // Stores the head as decodeHead returned it. Decode subtracts the origin height later, so a
    // head put back from here has it subtracted only once.
    m_FreezeCache = head;
    m_FreezeCount = 0;
}

// Runs only while the statistics are on and after the CRC check. When update returns false nothing
// is counted or written; otherwise one received packet and the sample's lost ones are added, with
// or without a statistics file.
void HandFrameDecoder::countPackLoss(TrackingState& state, int hand) {
    const uint8_t* f = m_Deciphered.data();
    PackLossStatistics& statistics = state.packLoss(hand);
    if (!statistics.update(f[24], f[59], f[23])) return;
    state.countPackets(hand, 1, uint32_t(statistics.sample().lost));
    if (!m_Shared.statisticsFile) return;
    // The frame thread's own file: written here, under no lock another thread needs.
    m_Shared.statisticsFile->writeAll(packLossLine(hand == 1 ? 'L' : 'R', f[24], statistics));
}

}  // namespace kelo
