/*
 * Converts the fixed-point pose fields of a frame into floating-point position, rotation and
 * motion. decodePoseBlock() reads from fixed offsets and takes no length, so the caller must
 * supply at least 32 bytes.
 */
#include "decode/pose_block.h"

#include "wire/frame_fields.h"

namespace kelo {
namespace {
constexpr size_t kPosition = 6;
constexpr size_t kQuaternion = 12;  // w, x, z, y
constexpr size_t kVelocity = 20;
constexpr size_t kAngularVelocity = 26;

constexpr float kMetresPerCount = 0.0001f;
constexpr float kQuaternionPerCount = 0.0001f;
constexpr float kMotionPerCount = 0.001f;

// x, depth, height at k; the depth is negated as an integer, so -32768 stays positive.
KELOVR::KVector3 motion(const uint8_t* f, size_t k) {
    return {float(frame::i16(f, k)) * kMotionPerCount, float(frame::i16(f, k + 4)) * kMotionPerCount,
            float(-int32_t(frame::i16(f, k + 2))) * kMotionPerCount};
}
}  // namespace

// Depth is read unsigned, so the z result runs from 0 down to -6.5535: a raw 15000 becomes -1.5 m.
KELOVR::KVector3 decodeTenthMillimetres(const uint8_t* f, size_t k) {
    return {float(frame::i16(f, k)) * kMetresPerCount, float(frame::i16(f, k + 4)) * kMetresPerCount,
            -(float(frame::u16(f, k + 2)) * kMetresPerCount)};
}

PoseBlock decodePoseBlock(const uint8_t* f) {
    PoseBlock pose;
    pose.position = decodeTenthMillimetres(f, kPosition);
    const float w = float(frame::i16(f, kQuaternion)) * kQuaternionPerCount;
    const float x = -float(frame::i16(f, kQuaternion + 2)) * kQuaternionPerCount;
    const float z = -float(frame::i16(f, kQuaternion + 4)) * kQuaternionPerCount;
    const float y = -float(frame::i16(f, kQuaternion + 6)) * kQuaternionPerCount;
    // The constructor takes w last although the frame sends it first; rounding to 0.0001 steps
    // leaves the length slightly off 1, hence the normalisation.
    pose.rotation = KELOVR::KQuaternion(x, y, z, w);
    pose.rotation.normalize();
    pose.velocity = motion(f, kVelocity);
    pose.angularVelocity = motion(f, kAngularVelocity);
    return pose;
}

}  // namespace kelo
