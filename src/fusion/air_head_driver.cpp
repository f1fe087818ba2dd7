/*
 * Advances one filter by one call: the measurement is loaded and scaled, and once warm-up is over
 * the call ends in an update with a fix, a coasting update or a frozen output.
 */
#include "fusion/air_head_driver.h"

namespace kelo::fusion {
InsOutput initialInsOutput() {
    InsOutput out{};
    out.qw = 1.0f;
    return out;
}

Quat outputQuat(const InsOutput& output) { return {output.qw, output.qx, output.qy, output.qz}; }

void navUpdate(InsFilter& f, InsOutput& output, double dt) {
    f.eskfStep(dt);
    f.measuredPosition = f.nav.position;
    output.position = f.nav.position;
    f.outputQ = f.nav.q;
    output.qx = f.nav.q.x;
    output.qy = f.nav.q.y;
    output.qz = f.nav.q.z;
    output.qw = f.nav.q.w;
    output.velocity = f.nav.velocity;
    eulerAngles(f.nav.q, output.euler);
}

void filterStep(AirFilter& filter, const InsMeasurement& measurement, InsOutput& output, double dt) {
    InsFilter& f = filter.ins;
    f.measuredPosition = measurement.position;
    f.increments.velocity = measurement.specificForce;
    f.increments.angle = measurement.angularRate;
    f.rawRate = measurement.angularRate;
    output.rate = f.rawRate;
    f.leverArmCompensate(dt);
    f.scaleIncrements(dt);
    // Warm-up calls leave here with only the rate written to the output, and lastValid and
    // lastOutputPosition keep their old values.
    if (!f.warmUp(dt)) return;

    if (measurement.valid) {
        f.noFixCount = 0;
        f.fixSlot = {f.measuredPosition, 1};
        navUpdate(f, output, dt);
    } else if (f.noFixCount < kAirCoastSteps) {
        f.fixSlot = {{}, 0};
        navUpdate(f, output, dt);
        // With kAirCoastSteps at 2, two calls in a row without a fix still integrate and the third
        // freezes; a fix sets the count back to 0.
        f.noFixCount += 1;
    } else {
        f.standStill(dt);
        output.velocity = {};
        output.position = f.lastOutputPosition;
    }
    filter.lastValid = measurement.valid;
    f.lastOutputPosition = output.position;
}

}  // namespace kelo::fusion
