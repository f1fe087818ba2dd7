#include "fusion/finite_state.h"

namespace kelo::fusion {
// File-local overloads beside the public ones (an unnamed namespace would hide those).
template <size_t R, size_t C>
static bool allFinite(const Mat<R, C>& a) {
    for (const auto& row : a.m)
        if (!allFinite(row)) return false;
    return true;
}

static bool allFinite(const NavState& n) { return allFinite(n.q) && allFinite(n.position) && allFinite(n.velocity); }

static bool allFinite(const InsOutput& o) {
    return allFinite(o.position) && allFinite(Quat{o.qw, o.qx, o.qy, o.qz}) && allFinite(o.velocity) &&
           allFinite(o.rate) && allFinite(o.euler);
}

static bool allFinite(const InsFilter& f) {
    return allFinite(f.nav) && allFinite(f.alignQ) && allFinite(f.x6) && allFinite(f.p6) && allFinite(f.x15) &&
           allFinite(f.p15) && allFinite(f.outputQ) && allFinite(f.previousRate) && allFinite(f.lastOutputPosition) &&
           allFinite(f.measuredPosition);
}
bool allFinite(const Quat& q) {
    return std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
}

bool allFinite(const FusionOutput& out) {
    for (float v : out.values)
        if (!std::isfinite(v)) return false;
    return true;
}

bool allFinite(const AirHeadState& s) {
    for (const AirFilter& f : s.filters)
        if (!allFinite(f.ins)) return false;
    for (const InsOutput& o : s.outputs)
        if (!allFinite(o)) return false;
    for (const InsMeasurement& m : s.groups)
        if (!allFinite(m.position)) return false;
    const GroupFusionState& g = s.groupFusion;
    return allFinite(s.fused.position) && allFinite(g.predicted) && std::isfinite(g.smoother.x) &&
           std::isfinite(g.smoother.p) && std::isfinite(g.previousOffsetDegrees);
}

}  // namespace kelo::fusion
