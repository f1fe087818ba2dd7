#pragma once
// Numbers that are not finite never reach a record: a float a frame leaves
// NaN or infinite (a bridge record carries whatever bits its sender chose)
// keeps the value its field had before the frame. Logged once a minute at
// most, with the count of fields kept so far. Frame thread only.
#include <cstdint>

#include "base/log_limiter.h"
#include "kelo/kelo_data.h"
#include "platform/clock.h"

namespace kelo {

class FiniteFieldGuard {
public:
    explicit FiniteFieldGuard(const platform::IClock& clock);

    // next is the sub-record as the frame left it, previous the same
    // sub-record before the frame; device names it in the log line.
    void keep(HeadData& next, const HeadData& previous);
    void keep(ControllerData& next, const ControllerData& previous, const char* device);
    void keep(BaseStationData& next, const BaseStationData& previous);

private:
    void report(uint32_t kept, const char* device);

    const platform::IClock& m_Clock;
    uint64_t m_Kept = 0;
    log::LogLimiter m_Lines;
};

}  // namespace kelo
