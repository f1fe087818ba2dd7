/*
 * Decides whether a call's result can be kept, by folding the floats that persist in the state
 * into one accumulated word and testing it once at the end.
 */
#include "fusion/finite_state.h"

#include <type_traits>

#include "wire/finite_floats.h"

namespace kelo::fusion {
namespace {
// The carries of records made of floats alone (vectors, matrices,
// quaternions, outputs), gathered without a branch per value.
class FiniteFloats {
public:
    template <typename T>
    FiniteFloats& operator<<(const T& floats) {
        // This does not prove that T holds only floats: InsMeasurement, with 9 floats, 2 flag
        // bytes and 2 of padding, is 40 bytes and would pass, so its position alone is handed
        // over.
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % sizeof(float) == 0);
        m_Carries |= finite::carries<sizeof(T) / sizeof(float)>(reinterpret_cast<const unsigned char*>(&floats));
        return *this;
    }
    bool allFinite() const { return finite::none(m_Carries); }

private:
    uint64_t m_Carries = 0;
};

FiniteFloats& operator<<(FiniteFloats& check, const NavState& n) { return check << n.q << n.position << n.velocity; }

FiniteFloats& operator<<(FiniteFloats& check, const InsFilter& f) {
    return check << f.nav << f.alignQ << f.x6 << f.p6 << f.x15 << f.p15 << f.outputQ << f.previousRate
                 << f.lastOutputPosition << f.measuredPosition;
}
}  // namespace

bool allFinite(const Quat& q) {
    return std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
}

bool allFinite(const FusionOutput& out) {
    for (float v : out.values)
        if (!std::isfinite(v)) return false;
    return true;
}

bool allFinite(const AirHeadState& s) {
    FiniteFloats check;
    for (const AirFilter& f : s.filters) check << f.ins;
    for (const InsOutput& o : s.outputs) check << o;
    for (const InsMeasurement& m : s.groups) check << m.position;
    const GroupFusionState& g = s.groupFusion;
    // The smoother's k and pPredicted are left out because each smoothing step computes them anew
    // before reading them.
    check << s.fused.position << g.predicted << g.smoother.x << g.smoother.p << g.previousOffsetDegrees;
    return check.allFinite();
}

}  // namespace kelo::fusion
