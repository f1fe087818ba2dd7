// The three threads: ROUTER requests, DEALER messages both ways, haptic
// repeats. Each holds its room while it uses its socket and lets it go
// before it calls out (device commands, client code).
#include <cmath>
#include <cstring>

#include "base/console_output.h"
#include "base/export_guard.h"
#include "base/logging.h"
#include "publish/zmq_context.h"
#include "wire/frame_fields.h"

namespace kelo {
namespace {
constexpr size_t kRoutingIdFrames = 1;
// Sits above the 32 bits of the float, so a pending offset of 0.0, whose bits are all zero, still
// differs from nothing pending.
constexpr uint64_t kHeadingPendingBit = uint64_t(1) << 32;
// What waitReadable found, by the place of the socket in its list.
constexpr unsigned kFirstReadable = 1u << 0;
// The wake-up reader is second in the request thread's list but third in the custom-message
// thread's, where the outbox comes second.
constexpr unsigned kSecondReadable = 1u << 1;
constexpr unsigned kThirdReadable = 1u << 2;

bool allFinite(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}
}  // namespace

// The generation ties the loop to one start: a first start runs as 1, a stop makes it 2 and a
// restart 3, so a thread held up across both still sees that it must end, which the running flag
// alone would not tell it.
void ZMQContext::doReceiveWork(uint64_t generation) {
    while (running(generation)) {
        ZmqMessage request;
        {
            std::lock_guard<std::mutex> room(m_RouterRoom);
            // Checked again because a stop may have come while this thread waited for the room;
            // continue then leaves through the loop condition.
            if (!running(generation)) continue;
            // Until a request comes or a stop wakes the thread.
            const unsigned readable = waitReadable({&m_RouterSocket, &m_RouterWake.reader()}, kZmqWaitWithoutBound);
            // Drained under the room, so a wake-up already served does not end the next wait too.
            // One left over by a thread that ended without polling costs its successor a single
            // empty round.
            if (readable & kSecondReadable) m_RouterWake.drain();
            if (!(readable & kFirstReadable)) continue;
            // The peer's routing id, then the request; a message without one is no request.
            if (!m_RouterSocket.receive(kRoutingIdFrames, m_Request.data(), m_Request.size()).hasPayload) continue;
            // The handler gets its own copy, since m_Request may be overwritten by another thread
            // once the room is released.
            request = m_Request;
        }
        // Outside the room, so a slow device command does not keep the next start's thread from
        // the socket.
        guardedVoid("doReceiveWork", [&] { handleRequest(request); });
    }
}

void ZMQContext::handleRequest(const ZmqMessage& r) {
    switch (requestKind(r)) {
        case RequestKind::eM1Haptic:
            m_Commands.triggerHapticPulseM1(int(frame::u32(r.data(), kM1DeviceOffset)),
                                            frame::f32(r.data(), kM1ParameterOffsets[0]),
                                            frame::f32(r.data(), kM1ParameterOffsets[1]),
                                            frame::f32(r.data(), kM1ParameterOffsets[2]));
            break;
        case RequestKind::eFlagSet: m_Record.setClientFlag(); break;
        case RequestKind::eFlagClear: m_Record.clearClientFlags(); break;
        case RequestKind::eHaptic: m_Haptics.request(r[kLeftIntensityByte], r[kRightIntensityByte]); break;
    }
}

// Same loop as the request thread's, with the outbox as a further source: this thread alone
// touches the DEALER socket, so what other threads want sent reaches it through the inproc pair.
void ZMQContext::DoCustomMsgWork(uint64_t generation) {
    while (running(generation)) {
        ZmqMessage message;
        size_t received = 0;
        {
            std::lock_guard<std::mutex> room(m_DealerRoom);
            if (!running(generation)) continue;
            const unsigned readable = waitReadable({&m_DealerSocket, &m_Outbox.reader, &m_DealerWake.reader()},
                                                   kZmqWaitWithoutBound);
            if (readable & kThirdReadable) m_DealerWake.drain();
            // Comes before the check for an incoming message, so queued messages go out even when
            // no client has written.
            if (readable & kSecondReadable) forwardOutbox();
            if (!(readable & kFirstReadable)) continue;
            const ReceivedMessage got = m_DealerSocket.receive(0, m_CustomMsg.data(), m_CustomMsg.size());
            if (!got.hasPayload) continue;
            message = m_CustomMsg;
            // Kept beside the copy because the fixed array does not show how much of it arrived,
            // which the type check and the command text depend on.
            received = got.payloadSize;
        }
        guardedVoid("DoCustomMsgWork", [&] { handleCustomMessage(message, received); });
    }
}

// Runs on the custom-message thread, the DEALER socket's only user.
void ZMQContext::forwardOutbox() {
    ZmqMessage outgoing{};
    // Goes on until the queue is empty, since several messages may have been queued before one
    // wake-up.
    while (m_Outbox.reader.receive(0, outgoing.data(), outgoing.size()).hasPayload) {
        // Without a connected peer the message is dropped.
        m_DealerSocket.sendNow(outgoing.data(), outgoing.size());
    }
}

void ZMQContext::handleCustomMessage(const ZmqMessage& m, size_t received) {
    // With fewer than four bytes the type would be read partly from bytes this message did not
    // bring.
    if (received < kMessageTypeSize) {
        if (m_UntypedMessages.admit(m_Clock.steadyMs())) KLOG_WARN("custom message of {} bytes has no type", received);
        return;
    }
    const uint8_t* p = m.data();
    const uint32_t type = messageType(m);
    switch (type) {
        case eSetHmdCenter: {
            const ZmqVector3 c{frame::f32(p, 4), frame::f32(p, 8), frame::f32(p, 12)};
            // One NaN or infinity refuses all three values, so the record never takes a partly
            // changed centre from here.
            if (!allFinite({c.x, c.y, c.z})) {
                KLOG_WARN("eSetHmdCenter: {} {} {} is no offset; kept the last one", c.x, c.y, c.z);
                return;
            }
            m_Record.setHmdCenter(c);
            KLOG_INFO("eSetHmdCenter: {} {} {}", c.x, c.y, c.z);
            if (m_HmdCenterLines.admit(m_Clock.steadyMs())) consolePrintf("===eSetHmdCenter===\n");
            break;
        }
        case eSetCellingMode:
            m_Record.setCeilingMode(p[kPayloadOffset]);
            if (m_CeilingModeLines.admit(m_Clock.steadyMs()))
                consolePrintf("=Msg=eSetCellingMode===%d\n", p[kPayloadOffset] != 0 ? 1 : 0);
            break;
        case eClientCommand: m_Events.clientCommand(commandText(m, received).c_str()); break;
        case eSetHeadingOffset: {
            const float offset = frame::f32(p, kPayloadOffset);
            if (!allFinite({offset})) {
                KLOG_WARN("eSetHeadingOffset: {} is no offset; ignored", offset);
                return;
            }
            uint32_t bits;
            std::memcpy(&bits, &offset, sizeof bits);
            // Bit and value go in with one store, so a reader cannot see one without the other:
            // 1.5 has the bits 0x3FC00000 and is stored as 0x13FC00000. A newer offset replaces
            // one not yet taken.
            m_PendingHeadingOffset.store(kHeadingPendingBit | bits, std::memory_order_release);
            break;
        }
        default:
            if (m_UnknownMessages.admit(m_Clock.steadyMs())) consolePrintf("===Unknown Custom Zmq Msgtype==%u\n", type);
            break;
    }
}

void ZMQContext::doHapticWork(uint64_t generation) {
    while (running(generation)) {
        // Asleep, holding no room, while nothing is to be repeated.
        m_Haptics.waitForWork([&] { return !running(generation); });
        // Taken only after the wait, so a sleeping thread does not hold up its successor; the
        // generation is checked again because getting the room may itself take long.
        std::lock_guard<std::mutex> room(m_HapticRoom);
        if (!running(generation)) break;
        guardedVoid("doHapticWork", [&] { m_Haptics.pass(); });
    }
}

// A null message, or a call while the threads are not started, gives false. The message must hold
// 64 readable bytes, as that many are sent whatever its type.
bool ZMQContext::queueForDealer(const uint8_t* message) {
    if (!message || !m_bStarted.load(std::memory_order_acquire)) return false;
    // A ZeroMQ socket must not be used by two threads at once, and senders on different threads
    // share this writer.
    std::lock_guard<std::mutex> lock(m_SendMutex);
    return m_Outbox.writer.sendNow(message, kZmqMessageSize);
}

bool ZMQContext::SendDeviceMessage(const uint8_t* message) { return queueForDealer(message); }

bool ZMQContext::SendNeedUpdateMask(uint32_t mask) {
    const ZmqMessage message = needUpdateMessage(mask);
    return queueForDealer(message.data());
}

bool ZMQContext::TakeHeadingOffset(float& offset) {
    // Reads and clears in one step, so an offset is handed out once, and one stored just
    // afterwards stays for the next call.
    const uint64_t pending = m_PendingHeadingOffset.exchange(0, std::memory_order_acq_rel);
    if ((pending & kHeadingPendingBit) == 0) return false;
    // The narrowing drops the pending bit and leaves the float's own bits.
    const uint32_t bits = uint32_t(pending);
    std::memcpy(&offset, &bits, sizeof offset);
    return true;
}

}  // namespace kelo
