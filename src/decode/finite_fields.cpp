#include "decode/finite_fields.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

#include "base/logging.h"
#include "wire/finite_floats.h"

namespace kelo {
namespace {
constexpr int kLinesPerWindow = 1;
constexpr int64_t kLineWindowMs = 60000;

// A run of consecutive floats in a sub-record: its byte offset and length.
struct FloatRun {
    size_t offset;
    size_t count;
};

// Position, rotation, velocity and angular velocity lie back to back in the
// head and the controller records: 3 + 4 + 3 + 3 floats.
constexpr size_t kPoseFloats = 13;
constexpr FloatRun kHeadFloats[] = {{offsetof(HeadData, position), kPoseFloats},
                                    {offsetof(HeadData, originPosition), 6}};
static_assert(offsetof(HeadData, statusFlag) == offsetof(HeadData, position) + kPoseFloats * sizeof(float));
static_assert(offsetof(HeadData, reserved) == offsetof(HeadData, originPosition) + 6 * sizeof(float));
constexpr FloatRun kControllerFloats[] = {{offsetof(ControllerData, position), kPoseFloats},
                                          {offsetof(ControllerData, touchpadX), 2},
                                          {offsetof(ControllerData, auxValue), 1}};
static_assert(offsetof(ControllerData, statusFlag) ==
              offsetof(ControllerData, position) + kPoseFloats * sizeof(float));
static_assert(offsetof(ControllerData, reserved) == offsetof(ControllerData, touchpadX) + 2 * sizeof(float));
static_assert(sizeof(ControllerData) == offsetof(ControllerData, auxValue) + sizeof(float));
constexpr FloatRun kBaseStationFloats[] = {{offsetof(BaseStationData, position), 3}};

// Every float of every run tested without a branch: a frame almost never
// leaves one that is not finite.
template <const auto& Runs, size_t... R>
bool runsFinite(const unsigned char* record, std::index_sequence<R...>) {
    return finite::none((finite::carries<Runs[R].count>(record + Runs[R].offset) | ...));
}

// The records are packed (the right hand starts at an odd offset), so the
// floats are read and put back as bytes.
template <const auto& Runs, typename Record>
uint32_t keepRuns(Record& next, const Record& previous) {
    auto* to = reinterpret_cast<unsigned char*>(&next);
    if (runsFinite<Runs>(to, std::make_index_sequence<std::size(Runs)>{})) return 0;
    const auto* from = reinterpret_cast<const unsigned char*>(&previous);
    uint32_t kept = 0;
    for (const FloatRun& run : Runs) {
        const size_t end = run.offset + run.count * sizeof(float);
        for (size_t k = run.offset; k < end; k += sizeof(float)) {
            float value;
            std::memcpy(&value, to + k, sizeof value);
            if (std::isfinite(value)) continue;
            std::memcpy(to + k, from + k, sizeof value);
            ++kept;
        }
    }
    return kept;
}
}  // namespace

FiniteFieldGuard::FiniteFieldGuard(const platform::IClock& clock)
    : m_Clock(clock), m_Lines("decoded value that is not a finite number", kLinesPerWindow, kLineWindowMs) {}

void FiniteFieldGuard::keep(HeadData& next, const HeadData& previous) {
    report(keepRuns<kHeadFloats>(next, previous), "head");
}

void FiniteFieldGuard::keep(ControllerData& next, const ControllerData& previous, const char* device) {
    report(keepRuns<kControllerFloats>(next, previous), device);
}

void FiniteFieldGuard::keep(BaseStationData& next, const BaseStationData& previous) {
    report(keepRuns<kBaseStationFloats>(next, previous), "base station");
}

void FiniteFieldGuard::report(uint32_t kept, const char* device) {
    if (kept == 0) return;
    m_Kept += kept;
    if (m_Lines.admit(m_Clock.steadyMs()))
        KLOG_WARN("decoded {} values that are not finite numbers kept their previous values ({} fields so far)",
                  device, m_Kept);
}

}  // namespace kelo
