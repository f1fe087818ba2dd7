#pragma once
// The record being published and the state that outlives one publication:
// the flags and settings clients send over the request sockets, the event
// masks the button detector fills, the head-centre offset. The frame thread
// builds each publication; the other setters may come from any thread.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "kelo/kelo_data.h"
#include "publish/zmq_kelo_data.h"

namespace kelo {

// The head-centre offset in the head's frame until a client or the Air head
// path sets another.
constexpr ZmqVector3 kDefaultHmdCenter{0.0f, 0.09f, 0.05f};

class PublishedRecord {
public:
    PublishedRecord() = default;

    // ---- frame thread ----
    // The next publication from data: the copied fields, the client state,
    // the head centre and the recenter step (hand rotations reset when
    // resetHandRotations). Takes the double presses and the pending recenter.
    const ZmqKeloData& build(const KeloData& data, bool resetHandRotations);
    const ZmqKeloData& last() const { return m_Record; }

    // ---- any thread ----
    void setCeilingMode(uint8_t flag) { m_CeilingMode.store(flag, std::memory_order_relaxed); }
    uint8_t ceilingMode() const { return m_CeilingMode.load(std::memory_order_relaxed); }
    // Only the low 8 bits of a button value have a place in the record.
    void addDoublePress(int hand, uint32_t bits);
    void requestRecenter() { m_RecenterPending.store(true, std::memory_order_relaxed); }
    void setHmdCenter(const ZmqVector3& offset);
    ZmqVector3 hmdCenter() const;
    void setClientFlag() { m_ClientFlag.store(1, std::memory_order_relaxed); }
    void clearClientFlags() { m_ClientFlag.store(0, std::memory_order_relaxed); }

private:
    void logButtonChanges();
    // The offset as the frame thread uses it: the setting's copy, taken
    // again under the lock only after a change (no lock per frame).
    const ZmqVector3& frameHmdCenter();

    ZmqKeloData m_Record = initialZmqKeloData();
    uint32_t m_PreviousLeftButtons = 0;
    uint32_t m_PreviousRightButtons = 0;

    std::atomic<uint8_t> m_CeilingMode{0};
    std::atomic<uint8_t> m_ClientFlag{0};
    std::atomic<uint8_t> m_LeftDoublePress{0};
    std::atomic<uint8_t> m_RightDoublePress{0};
    std::atomic<bool> m_RecenterPending{false};
    mutable std::mutex m_CenterMutex;
    ZmqVector3 m_HmdCenter = kDefaultHmdCenter;
    std::atomic<uint32_t> m_CenterChanges{0};  // counts setHmdCenter calls

    // Frame thread.
    uint32_t m_SeenCenterChanges = 0;
    ZmqVector3 m_FrameHmdCenter = kDefaultHmdCenter;
};

// position minus offset turned by rotation (x, y, z, w), in single precision.
ZmqVector3 headCenterOf(const ZmqVector3& position, const ZmqQuaternion& rotation, const ZmqVector3& offset);

}  // namespace kelo
