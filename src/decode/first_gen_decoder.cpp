/*
 * Sets up the first-generation decoders over one shared state and forwards the recenter step to
 * it.
 */
#include "decode/first_gen_decoder.h"

#include "base/kelo_config.h"
#include "decode/tracking_state.h"

namespace kelo {
namespace {
bool logPackLostSetting() { return KeloConfig::instance().readBool(configkey::kLogPackLost); }
}  // namespace

FirstGenDecoder::FirstGenDecoder(const FirstGenLinks& links)
    : m_Shared(links.filters, links.frameKey, links.statisticsFile), m_Split(m_Shared, links.nowMs) {
    // Stored as a function, not a value, so the setting is read at each call.
    m_Shared.logPackLost = links.logPackLost ? links.logPackLost : logPackLostSetting;
}

void FirstGenDecoder::RunRecenterStep(TrackingState& state, int hand) {
    runRecenterStep(m_Shared, state.workingRecord(), hand);
}

}  // namespace kelo
