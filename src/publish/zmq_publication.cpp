// One publication: the record into the published-record region (with a pulse
// of its event) and onto the PUB socket, both from the same build.
#include <cstring>

#include "publish/zmq_context.h"
#include "transport/memory_shared.h"

namespace kelo {

void ZMQContext::SetWithWindowsKeloData(const KeloData& data, bool resetHandRotations) {
    if (!m_bStarted.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(m_PublishMutex);
    const ZmqKeloData& record = m_Record.build(data, resetHandRotations);
    // A region that cannot be mapped is skipped; the record still goes out.
    const bool written = m_PublishMemory->withLocked(
        [&](uint8_t* region, size_t) { std::memcpy(region, &record, sizeof record); });
    if (written) m_PublishMemory->pulse();
    // Never blocks: a subscriber that cannot keep up loses messages at the
    // high-water mark instead of holding up the frame thread.
    m_PubSocket.sendNow(&record, sizeof record);
}

void ZMQContext::SetHeadOffset(const KELOVR::KVector3& offset) { m_Record.setHmdCenter({offset.x, offset.y, offset.z}); }

}  // namespace kelo
