/*
 * Packs each client notification into an Event and passes it to raise(), which drops it, queues it
 * in the deferral open on this thread, or calls the listener at once. Both routes end in
 * ClientEvents::deliver(), which picks the listener's side and callback from the event's kind. The
 * deferral's queue is one byte buffer in which each Held header is followed by its payload bytes,
 * replayed from front to back.
 */
#include "base/client_events.h"

#include <cstring>

#include "base/export_guard.h"

namespace kelo {
namespace {
// The command frames that OnDevCmd and OnCmdSetResult hand over.
constexpr size_t kEventFrameBytes = 64;

// One pointer per thread, so it needs no lock; the constructor sets it and close() clears it.
thread_local DeferredClientEvents* t_Holding = nullptr;

// Counts the terminator: "ab" gives 3 and "" gives 1. Null gives 0, which a deferred delivery
// turns back into null, so the two stay distinct.
size_t textBytes(const char* text) { return text ? std::strlen(text) + 1 : 0; }
}  // namespace

// ---------------------------------------------------------------- raising

void ClientEvents::calibration() { raise({Kind::eCalibration}); }
void ClientEvents::buttonPressed(int device, unsigned button) {
    raise({.kind = Kind::eButtonPressed, .number = device, .value = button});
}
void ClientEvents::buttonReleased(int device, unsigned button) {
    raise({.kind = Kind::eButtonReleased, .number = device, .value = button});
}
void ClientEvents::buttonDoubleClicked(int device, unsigned button) {
    raise({.kind = Kind::eButtonDoubleClicked, .number = device, .value = button});
}
// The text goes back out as const; a deferral copies it with its terminator.
void ClientEvents::clientCommand(const char* text) {
    raise({.kind = Kind::eClientCommand, .payload = const_cast<char*>(text), .payloadSize = textBytes(text)});
}
void ClientEvents::deviceClientCommand(const char* text) {
    raise({.kind = Kind::eDeviceClientCommand, .payload = const_cast<char*>(text), .payloadSize = textBytes(text)});
}
void ClientEvents::driverStarted() { raise({Kind::eDriverStarted}); }
void ClientEvents::driverFinished() { raise({Kind::eDriverFinished}); }
void ClientEvents::newData(KeloData* record) {
    // A deferral reads sizeof(KeloData) bytes from record with no null check, so it must point to
    // a whole record.
    raise({.kind = Kind::eNewData, .payload = record, .payloadSize = sizeof(KeloData)});
}
void ClientEvents::deviceInfo(unsigned needUpdateMask, bool compatible) {
    raise({.kind = Kind::eDeviceInfo, .flag = compatible, .value = needUpdateMask});
}
void ClientEvents::devCmd(int noticeCode, unsigned char* frame) {
    raise({.kind = Kind::eDevCmd, .number = noticeCode, .payload = frame, .payloadSize = kEventFrameBytes});
}
void ClientEvents::cmdSetResult(int commandType, bool succeeded, unsigned char* frame) {
    raise({.kind = Kind::eCmdSetResult, .flag = succeeded, .number = commandType, .payload = frame,
           .payloadSize = kEventFrameBytes});
}

// Kinds not named here are judged by the device listener, so a new key event must be added to the
// list.
bool ClientEvents::hasListenerFor(Kind kind) const {
    switch (kind) {
        case Kind::eCalibration:
        case Kind::eButtonPressed:
        case Kind::eButtonReleased:
        case Kind::eButtonDoubleClicked:
        case Kind::eClientCommand: return m_KeyListener.load(std::memory_order_acquire) != nullptr;
        default: return hasDeviceListener();
    }
}

void ClientEvents::raise(const Event& event) {
    // Nobody to hear it: nothing is copied.
    if (!hasListenerFor(event.kind)) return;
    // The listener was checked above and is looked up again at delivery; one installed in between
    // does not hear events dropped earlier.
    if (DeferredClientEvents* deferred = DeferredClientEvents::holding()) {
        deferred->hold(*this, event);
        return;
    }
    deliver(event, event.payload);
}

// ---------------------------------------------------------------- delivering

template <typename Call>
void ClientEvents::toKeyListener(const char* event, Call&& call) {
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // changes the listener meanwhile.
    if (IKeloKeyEvents* listener = m_KeyListener.load(std::memory_order_acquire))
        callClient(event, [&] { call(*listener); });
}

template <typename Call>
void ClientEvents::toDeviceListener(const char* event, Call&& call) {
    if (IKeloDeviceEvent* listener = m_DeviceListener.load(std::memory_order_acquire))
        callClient(event, [&] { call(*listener); });
}

// The listener installed at delivery is called: one uninstalled meanwhile
// hears nothing more.
void ClientEvents::deliver(const Event& e, void* payload) {
    // Two views of the same pointer; each case uses the one that fits its kind.
    auto* text = static_cast<const char*>(payload);
    auto* frame = static_cast<unsigned char*>(payload);
    switch (e.kind) {
        case Kind::eCalibration:
            toKeyListener("OnCalibration", [](IKeloKeyEvents& l) { l.OnCalibration(); });
            break;
        case Kind::eButtonPressed:
            toKeyListener("OnButtonPressed", [&](IKeloKeyEvents& l) { l.OnButtonPressed(e.number, e.value); });
            break;
        case Kind::eButtonReleased:
            toKeyListener("OnButtonRelease", [&](IKeloKeyEvents& l) { l.OnButtonRelease(e.number, e.value); });
            break;
        case Kind::eButtonDoubleClicked:
            toKeyListener("OnButtonDoubleClicked",
                          [&](IKeloKeyEvents& l) { l.OnButtonDoubleClicked(e.number, e.value); });
            break;
        case Kind::eClientCommand:
            toKeyListener("OnClientCommand", [&](IKeloKeyEvents& l) { l.OnClientCommand(text); });
            break;
        case Kind::eDeviceClientCommand:
            toDeviceListener("OnClientCommand", [&](IKeloDeviceEvent& l) {
                // A cast across to the other interface: it is null unless the listener object
                // implements both.
                if (auto* keys = dynamic_cast<IKeloKeyEvents*>(&l)) keys->OnClientCommand(text);
            });
            break;
        case Kind::eDriverStarted:
            toDeviceListener("OnKeloDriverStarted", [](IKeloDeviceEvent& l) { l.OnKeloDriverStarted(); });
            break;
        case Kind::eDriverFinished:
            toDeviceListener("OnKeloDriverFinished", [](IKeloDeviceEvent& l) { l.OnKeloDriverFinished(); });
            break;
        case Kind::eNewData:
            toDeviceListener("OnNewData", [&](IKeloDeviceEvent& l) { l.OnNewData(static_cast<KeloData*>(payload)); });
            break;
        case Kind::eDeviceInfo:
            toDeviceListener("OnDeviceInfo", [&](IKeloDeviceEvent& l) { l.OnDeviceInfo(e.value, e.flag); });
            break;
        case Kind::eDevCmd:
            toDeviceListener("OnDevCmd", [&](IKeloDeviceEvent& l) { l.OnDevCmd(e.number, frame); });
            break;
        case Kind::eCmdSetResult:
            toDeviceListener("OnCmdSetResult", [&](IKeloDeviceEvent& l) { l.OnCmdSetResult(e.number, e.flag, frame); });
            break;
    }
}

// ---------------------------------------------------------------- deferral

DeferredClientEvents::DeferredClientEvents() noexcept {
    // A nested deferral keeps m_Holding false, so its close() and deliver() return early and leave
    // the outer one in place.
    if (t_Holding) return;
    t_Holding = this;
    m_Holding = true;
}

DeferredClientEvents::~DeferredClientEvents() { close(); }

DeferredClientEvents* DeferredClientEvents::holding() noexcept { return t_Holding; }

void DeferredClientEvents::close() noexcept {
    if (!m_Holding) return;
    m_Holding = false;
    t_Holding = nullptr;
}

void DeferredClientEvents::hold(ClientEvents& outlet, const ClientEvents::Event& event) {
    // Keeps the outlet's address, so the outlet must outlive the deferral. The event's own payload
    // pointer may be stale by delivery and is not used then.
    const Held held{&outlet, event};
    const size_t needed = m_Used + sizeof held + event.payloadSize;
    // With 1000 bytes used, a 40-byte header and a 64-byte frame, needed is 1104: over 1024, so
    // the heap buffer gets 2208 bytes. The inline bytes move along, since storage() switches as
    // soon as m_Spill is not empty.
    if (m_Spill.empty() && needed > kInlineBytes) {
        m_Spill.resize(2 * needed);
        std::memcpy(m_Spill.data(), m_Inline, m_Used);
    } else if (!m_Spill.empty() && needed > m_Spill.size()) {
        // resize() keeps the entries already in the vector, so nothing is copied by hand.
        m_Spill.resize(2 * needed);
    }
    // Taken after any growth, which may have moved the buffer.
    std::byte* at = storage() + m_Used;
    // Entries are packed without padding, so a header can start at any offset; memcpy does not
    // depend on alignment.
    std::memcpy(at, &held, sizeof held);
    if (event.payloadSize > 0) std::memcpy(at + sizeof held, event.payload, event.payloadSize);
    // Advanced last: if growing throws, the entries held before still count and the new one does
    // not.
    m_Used = needed;
}

void DeferredClientEvents::deliver() {
    if (!m_Holding) return;
    // Closed first: what the callbacks raise is theirs to deliver.
    close();
    // Stays valid through the loop: after close(), no callback can reach this buffer through
    // holding() and make it grow.
    std::byte* base = storage();
    for (size_t at = 0; at < m_Used;) {
        Held held;
        std::memcpy(&held, base + at, sizeof held);
        at += sizeof held;
        // The copy starts right behind its header and replaces the original pointer.
        held.outlet->deliver(held.event, held.event.payloadSize > 0 ? base + at : nullptr);
        at += held.event.payloadSize;
    }
    m_Used = 0;
}

}  // namespace kelo
