#pragma once
// The hand-controller driver of InsFilter: one filter per hand smooths and
// completes the hand's optical position fixes with its inertial samples. It
// converts the raw sensor units, exchanges the decoder's second and third
// axes on the way in and out, tolerates 30 steps without a fix, freezes its
// output while the controller lies still and caps positions at 10 m.
#include <array>
#include <cstdint>

#include "fusion/ins_filter.h"
#include "fusion/step_length.h"
#include "kelo/kelo_data.h"

namespace kelo::fusion {

struct ControllerSample {
    Vec3 position;  // optical fix, decoder axes, m
    Vec3 accel;     // raw: / 100 is m/s^2
    Vec3 gyro;      // raw: / 937.5 is rad/s
    uint8_t spare;
    uint8_t valid;         // 1 when position is a fix of this sample
    uint8_t interpolated;  // 1 for a sample synthesised between two received frames
};

// An InsFilter with the controller driver's trailing fields.
struct ControllerFilter {
    InsFilter ins;
    int32_t stillCount;  // still samples so far; motion never resets it
    uint8_t still;
    Vec3 heldPosition;   // the output position of the last filter update
};

void initControllerFilter(ControllerFilter& filter);
// One sample. Writes the pose and motion of out (position, rotation,
// velocity, angular velocity), and returns true, once the filter's warm-up is
// over; during it only the angular velocity. Other fields are not touched.
bool controllerStep(ControllerFilter& filter, const ControllerSample& sample, ControllerData& out, double dt);
void controllerUpdate(ControllerFilter& filter, const ControllerSample& sample, ControllerData& out, double dt);

// The decoder's two controller filters, initialised on construction.
class ControllerFilters {
public:
    enum Hand { kLeft = 1, kRight = 2 };

    explicit ControllerFilters(StepLength& stepLength);

    // The first-generation hand path calls this once before its first sample.
    void setStepLength() { m_StepLength.setStepLength(); }
    // One sample of hand 1 (left) or 2 (right).
    // controllerStep on the hand's filter.
    bool step(int hand, const ControllerSample& sample, ControllerData& out);
    ControllerFilter& filter(int hand) { return m_Filters[hand == kLeft ? 0 : 1]; }

private:
    StepLength& m_StepLength;
    std::array<ControllerFilter, 2> m_Filters{};
};

}  // namespace kelo::fusion
