#include "decode/kelo_zeromq.h"


#include "base/console_output.h"
#include "base/logging.h"
#include "fusion/process_fusion.h"

namespace kelo {
namespace {
const platform::IClock& clockOrDefault(const platform::IClock* clock) {
    return clock ? *clock : platform::SystemClock::instance();
}
}  // namespace

std::unique_ptr<IFirstGenDecoder> KELO_ZeroMQ::makeFirstGen(const DecoderDependencies& d) {
    const FirstGenLinks links{m_ControllerFilters, m_FrameKey, d.statisticsFile, d.logPackLost,
                              clockOrDefault(d.clock).steadyMs()};
    if (d.firstGen) return d.firstGen(links);
    return std::make_unique<FirstGenDecoder>(links);
}

KELO_ZeroMQ::KELO_ZeroMQ(TrackingState& state, ClientEvents& events, IPublisher& publisher,
                         OutboundFrames& outbound, DecoderDependencies dependencies)
    : m_State(state),
      m_Frame69(m_State, events, publisher, outbound,
                dependencies.headFusion ? std::move(dependencies.headFusion) : processHeadFusion(), m_FrameKey),
      m_ControllerFilters(processStepLength()),
      m_FirstGen(makeFirstGen(dependencies)) {
    log::nodeLog("KELO_ZeroMQ() Started");
    ResetConfigs();
    log::nodeLog("KELO_ZeroMQ() Started");
}

KELO_ZeroMQ::~KELO_ZeroMQ() = default;

void KELO_ZeroMQ::ResetConfigs() {
    log::nodeLog("ResetConfigs() Call Into");
    m_State.ResetConfigs();
}

void KELO_ZeroMQ::ResetData() {
    consolePrintf("KELO_ZeroMQ::ResetData Use eUnKnownHeadType\n");
    m_State.ResetData();
}

void KELO_ZeroMQ::DecodeHandFrame(uint8_t* frame) {
    m_State.beginFrame();
    m_FirstGen->DecodeHandFrame(m_State, frame);
}

void KELO_ZeroMQ::DecodeSplitFrame(uint8_t* frame) {
    m_State.beginFrame();
    m_FirstGen->DecodeSplitFrame(m_State, frame);
}

void KELO_ZeroMQ::DevodeData55(const uint8_t* record, size_t length) {
    m_State.beginFrame();
    m_FirstGen->DevodeData55(m_State, record, length);
}

}  // namespace kelo
