/*
 * Builds the first-generation frames, either one frame per hand or a pair of split halves, from
 * physical hand and head values. Small helpers quantise a group of values and write it at a byte
 * offset. The hand frames are little-endian and the split halves big-endian. Every frame leaves
 * through finish, which optionally adds the checksum and then enciphers, so all fields must be
 * written before that call.
 */
#include "sim/first_gen_encoder.h"

#include <algorithm>
#include <cmath>

#include "wire/crc8.h"
#include "wire/frame_fields.h"

namespace kelo::sim {
namespace {
using KELOVR::KQuaternion;
using KELOVR::KVector3;
constexpr float kQuatCounts = 16384.0f;

void position(Frame& f, size_t k, const KVector3& p, bool bigEndian) {
    const int16_t x = quantiseSigned(p.x, kFirstGenPositionScale);
    const int16_t y = quantiseSigned(p.y, kFirstGenPositionScale);
    // The depth is stored as an unsigned distance, so z is negated: a point in front, at negative
    // z, gives a positive count.
    const uint16_t d = quantiseDistance(-p.z, kFirstGenPositionScale);
    if (bigEndian) {
        frame::putI16be(f.data(), k, x), frame::putI16be(f.data(), k + 2, y), frame::putU16be(f.data(), k + 4, d);
    } else {
        frame::putI16(f.data(), k, x), frame::putI16(f.data(), k + 2, y), frame::putU16(f.data(), k + 4, d);
    }
}
void counts(Frame& f, size_t k, const std::array<int16_t, 3>& c, bool bigEndian) {
    for (size_t i = 0; i < 3; ++i) {
        if (bigEndian) frame::putI16be(f.data(), k + 2 * i, c[i]);
        else frame::putI16(f.data(), k + 2 * i, c[i]);
    }
}
// The split frames' quaternion: the decoder reads (q1, q3, q2, -q0) as x, y, z, w.
void quatBE(Frame& f, size_t k, const KQuaternion& q) {
    // Stored as (-w, x, z, y), which the decoder's reordering turns back into (x, y, z, w). The
    // identity is sent as (-16384, 0, 0, 0).
    const int16_t v[4] = {quantiseSigned(-q.w, 1.0f / kQuatCounts), quantiseSigned(q.x, 1.0f / kQuatCounts),
                          quantiseSigned(q.z, 1.0f / kQuatCounts), quantiseSigned(q.y, 1.0f / kQuatCounts)};
    for (size_t i = 0; i < 4; ++i) frame::putI16be(f.data(), k + 2 * i, v[i]);
}
void motion(Frame& f, size_t k, const KVector3& v, const KVector3& w) {
    counts(f, k, {quantiseSigned(v.x, kSplitVelocityScale), quantiseSigned(v.y, kSplitVelocityScale),
                  quantiseSigned(v.z, kSplitVelocityScale)}, true);
    // Only the angular rate has its z negated; the velocity above keeps its sign. Together they
    // fill 12 bytes from k.
    counts(f, k + 6, {quantiseSigned(w.x, kSplitAngularScale), quantiseSigned(w.y, kSplitAngularScale),
                      quantiseSigned(-w.z, kSplitAngularScale)}, true);
}
void controls(Frame& f, size_t k, const FirstGenHand& h) {
    f[k] = h.buttons, f[k + 1] = h.touched, f[k + 2] = h.touchX, f[k + 3] = h.touchY;
}
Frame finish(Frame f, const xxtea::Key& key, bool seal) {
    // The checksum is taken over the plain bytes, so it must precede the cipher. Enciphering
    // starts at byte 1, which leaves the frame kind in byte 0 readable without the key.
    if (seal) sealFrame(f.data());
    xxtea::encipherFrame(f.data() + 1, key);
    return f;
}
}  // namespace

// Counts are the physical value times counts per unit: the reciprocal scale
// is not exact in float and would put some values one count off.
std::array<int16_t, 3> countsOf(const KVector3& v, double perUnit) {
    auto one = [perUnit](float value) {
        const double scaled = std::round(double(value) * perUnit);
        // The comparison is negated so that NaN, which fails every comparison, takes this branch
        // instead of reaching the integer cast. Large values saturate: 40 at 1000 counts per unit
        // is 40000 and becomes 32767.
        if (!(scaled >= -32768.0)) return int16_t(-32768);  // NaN lands low
        return int16_t(std::min(scaled, 32767.0));
    };
    return {one(v.x), one(v.y), one(v.z)};
}
std::array<int16_t, 3> accelCounts(const KVector3& a) { return countsOf(a, kAccelCountsPerMs2); }
std::array<int16_t, 3> gyroCounts(const KVector3& w) { return countsOf(w, kGyroCountsPerRadS); }

Frame encodeHandFrame(uint8_t kind, const FirstGenHand& hand, const FirstGenHead& head, const xxtea::Key& key) {
    Frame f{};
    f[0] = kind;
    position(f, 1, hand.position, false);
    counts(f, 7, hand.accel, false);
    counts(f, 13, hand.gyro, false);
    f[19] = hand.buttons, f[20] = hand.touchX, f[21] = hand.touchY, f[22] = hand.battery, f[23] = hand.status;
    f[24] = hand.sequence;
    f[59] = hand.sequence2;
    // Only the right-hand frame has room for the head; for any other kind bytes 25 to 58 stay zero
    // before enciphering.
    if (kind == wire::kRightHandFrame) {
        position(f, 25, head.position, false);
        counts(f, 31, head.accel, false);
        counts(f, 37, head.gyro, false);
        position(f, 43, head.origin, false);
        const KQuaternion& q = head.rotation;
        const float wxyz[4] = {q.w, q.x, q.y, q.z};
        for (size_t i = 0; i < 4; ++i) frame::putI16(f.data(), 49 + 2 * i, quantiseSigned(wxyz[i], 1.0f / kQuatCounts));
        f[57] = head.status;
        f[58] = head.baseBattery;
    }
    return finish(f, key, true);
}

// Both halves share positions, controls, head pose and version whatever the layout. Class 1 adds
// raw accelerometer and gyro counts with sequence numbers; any other class takes the second path
// and sends hand rotations and velocities instead. The offsets overlap between the two, so a field
// added to one must be checked against the other: byte 57 of the second half starts the head gyro
// in class 1 but can hold the battery otherwise.
std::pair<Frame, Frame> encodeSplitFrames(int layoutClass, const std::array<uint8_t, 3>& version,
                                          const FirstGenHand& left, const FirstGenHand& right,
                                          const FirstGenHead& head, const xxtea::Key& key) {
    Frame a{}, b{};
    a[0] = wire::kSplitFirstHalf;
    b[0] = wire::kSplitSecondHalf;
    position(a, 4, left.position, true);
    controls(a, 18, left);
    a[22] = left.battery, a[23] = left.status;
    position(a, 45, right.position, true);
    controls(a, 59, right);
    b[1] = right.status;
    b[21] = version[0], b[22] = version[1], b[23] = version[2];
    position(b, 24, head.position, true);
    position(b, 30, head.origin, true);
    quatBE(b, 37, head.rotation);
    // Only the lowest status bit travels in this layout: a status of 3 is sent as 1.
    b[45] = head.status & 1u;
    b[56] = head.baseBattery;
    if (layoutClass == 1) {
        counts(a, 24, left.accel, true);
        counts(a, 30, left.gyro, true);
        a[36] = left.sequence;
        a[37] = right.battery;
        counts(b, 2, right.accel, true);
        counts(b, 8, right.gyro, true);
        b[14] = right.sequence;
        counts(b, 57, head.gyro, true);
        // The head gyro ends at byte 62, which leaves byte 63 free for the checksum.
        return {finish(a, key, true), finish(b, key, true)};
    }
    quatBE(a, 10, left.rotation);
    motion(a, 24, left.velocity, left.angularVelocity);
    quatBE(a, 51, right.rotation);
    a[63] = right.battery;
    motion(b, 2, right.velocity, right.angularVelocity);
    if (version[0] != 2) b[57] = head.baseBattery;
    // These halves go out unsealed: byte 63 of the first already holds the right hand's battery,
    // which a checksum would overwrite.
    return {finish(a, key, false), finish(b, key, false)};
}

}  // namespace kelo::sim
