// One publication: the record into the published-record region (with a pulse
// of its event) and onto the PUB socket, both from the same build.
#include <cstring>

#include "platform/memory_shared.h"
#include "publish/zmq_context.h"

namespace kelo {

void ZMQContext::SetWithWindowsKeloData(const KeloData& data, bool resetHandRotations) {
    if (!m_bStarted.load(std::memory_order_acquire)) return;
    // No lock of its own: publications come one at a time (IPublisher), in
    // the device from the decoders under the frame router's dispatch lock.
    const ZmqKeloData& record = m_Record.build(data, resetHandRotations);
    // A region that cannot be mapped, or whose mutex another process keeps,
    // goes without this record; the record still goes out.
    const platform::RegionLock copied = m_RegionCopy.run(
        *m_PublishMemory, [&](uint8_t* region, size_t) { std::memcpy(region, &record, sizeof record); });
    // Pulsed after a skipped copy too: a reader waiting for the next
    // publication wakes at the frame rate and finds the last record it could get.
    if (copied != platform::RegionLock::Unavailable) m_PublishMemory->pulse();
    // Never blocks: a subscriber that cannot keep up loses messages at the
    // high-water mark instead of holding up the frame thread.
    m_PubSocket.sendNow(&record, sizeof record);
}

void ZMQContext::SetHeadOffset(const KELOVR::KVector3& offset) { m_Record.setHmdCenter({offset.x, offset.y, offset.z}); }

}  // namespace kelo
