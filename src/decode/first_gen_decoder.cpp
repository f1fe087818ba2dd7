#include "decode/first_gen_decoder.h"

#include "base/logging.h"

namespace kelo {
namespace {
constexpr int64_t kDropWarningIntervalMs = 60000;
}

void DroppingFirstGenDecoder::DecodeHandFrame(TrackingState&, uint8_t*) { drop(); }
void DroppingFirstGenDecoder::DecodeSplitFrame(TrackingState&, uint8_t*) { drop(); }
void DroppingFirstGenDecoder::DevodeData55(TrackingState&, const uint8_t*, size_t) { drop(); }

void DroppingFirstGenDecoder::drop() {
    const int64_t now = m_Clock.steadyMs();
    if (m_bWarned && now - m_LastWarnMs < kDropWarningIntervalMs) return;
    m_bWarned = true;
    m_LastWarnMs = now;
    KLOG_WARN("first-generation frames are not decoded by this build");
}

}  // namespace kelo
