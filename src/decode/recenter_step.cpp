/*
 * Turns the hand filters, and the head correction once the hand path has started, to the heading
 * from the head towards the hands. Heading changes and tilt is kept, because the rotation is
 * multiplied by a pure yaw turn of the difference. The record is only read; the results stay in
 * the shared state.
 */
#include "decode/first_gen_shared.h"
#include "base/packed_record_access.h"

#include <cmath>
#include <numbers>

namespace kelo {
namespace {
constexpr double kMinHorizontal = 1e-6;
constexpr float kHandsTogether = 0.2f;  // m

double targetYaw(double dx, double dz) {
    // Directly to the side, dx 1 and dz 0 gives -pi/2, dx -1 gives +pi/2; the threshold keeps dz /
    // dx from dividing by zero.
    if (dx > kMinHorizontal) return std::atan(dz / dx) - std::numbers::pi / 2;
    if (dx < -kMinHorizontal) return std::atan(dz / dx) + std::numbers::pi / 2;
    return 0.0;
}

fusion::Quat yawTurn(double psi, double e2) {
    const double half = (psi - e2) / 2;
    return {float(std::cos(half)), 0.0f, 0.0f, float(std::sin(half))};
}

KELO_PACKED_RECORD_ACCESS void realign(fusion::ControllerFilter& filter, const ControllerData& hand, double psi) {
    const KELOVR::KQuaternion& r = hand.rotation;
    // Puts the record's rotation into the filter's axis order and signs, where the turn about the
    // last axis applies.
    const fusion::Quat q{r.w, -r.x, -r.z, -r.y};
    filter.ins.nav.q = fusion::multiply(yawTurn(psi, fusion::yaw(q)), q);
}
}  // namespace

KELO_PACKED_RECORD_ACCESS void runRecenterStep(FirstGenShared& shared, const KeloData& record, int hand) {
    const KELOVR::KVector3& head = shared.headCopy.position;
    const ControllerData& left = record.leftHand;
    const ControllerData& right = record.rightHand;
    const float ddx = left.position.x - right.position.x, ddy = left.position.y - right.position.y,
                ddz = left.position.z - right.position.z;
    double psi = 0.0;
    // Hands closer than 0.2 m count as one target, so both filters turn to their midpoint and hand
    // is ignored.
    if (std::sqrt(ddx * ddx + ddy * ddy + ddz * ddz) < kHandsTogether) {
        psi = targetYaw((left.position.x + right.position.x) / 2 - head.x,
                        (left.position.z + right.position.z) / 2 - head.z);
        realign(shared.filters.filter(fusion::ControllerFilters::kLeft), left, psi);
        realign(shared.filters.filter(fusion::ControllerFilters::kRight), right, psi);
    } else {
        const ControllerData& h = hand == fusion::ControllerFilters::kLeft ? left : right;
        psi = targetYaw(h.position.x - head.x, h.position.z - head.z);
        realign(shared.filters.filter(hand), h, psi);
    }
    if (shared.handPathStarted) {
        const KELOVR::KQuaternion& r = shared.headCopy.rotation;
        shared.headCorrection = yawTurn(psi, fusion::yaw({r.w, r.x, r.y, r.z}));
    }
}

}  // namespace kelo
