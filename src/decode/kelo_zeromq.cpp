/*
 * Routes first-generation hand frames, split frames and bridge records to one decoder behind an
 * interface, after telling the tracking state that a new frame begins. That decoder shares the
 * hand filters and the frame key with this object, while resets go straight to the tracking state.
 */
#include "decode/kelo_zeromq.h"

#include "base/console_output.h"
#include "base/logging.h"
#include "fusion/process_fusion.h"

namespace kelo {

std::unique_ptr<IFirstGenDecoder> KELO_ZeroMQ::makeFirstGen(const DecoderLinks& links, const DecoderDependencies& d) {
    const FirstGenLinks firstGen{m_ControllerFilters, m_FrameKey, links.statisticsFile, d.logPackLost,
                                 links.clock.steadyMs()};
    // A supplied factory wins over the built-in decoder.
    if (d.firstGen) return d.firstGen(firstGen);
    return std::make_unique<FirstGenDecoder>(firstGen);
}

// Members initialise in declaration order, so headFusion has been moved out of dependencies before
// makeFirstGen gets the same object; makeFirstGen must not read that field.
KELO_ZeroMQ::KELO_ZeroMQ(const DecoderLinks& links, DecoderDependencies dependencies)
    : m_State(links.state),
      m_Frame69(links, dependencies.headFusion ? std::move(dependencies.headFusion) : processHeadFusion(), m_FrameKey),
      m_ControllerFilters(processStepLength()),
      m_FirstGen(makeFirstGen(links, dependencies)) {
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
