#pragma once
// The one outlet for events that reach client code. It holds the installed
// key-event and device-event listeners and calls them, each call guarded
// once: an exception from client code is logged and the library's thread
// (USB read, work loop, ZeroMQ) goes on; pthread_exit or a cancellation in
// client code ends that thread. While a listener runs, its thread counts as
// inside client code (ClientCallScope). Every part of the library that
// reports to clients does so through the outlet its owner hands it.
//
// No client code runs under a library lock: a part that raises events under
// one holds them in a DeferredClientEvents, which hands them over once the
// lock is let go. Events raised outside any deferral go out at once.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelo/kelo_interfaces.h"

namespace kelo {

class DeferredClientEvents;

class ClientEvents {
public:
    // Any thread; null uninstalls.
    void setKeyListener(IKeloKeyEvents* listener) { m_KeyListener.store(listener, std::memory_order_release); }
    void setDeviceListener(IKeloDeviceEvent* listener) { m_DeviceListener.store(listener, std::memory_order_release); }
    bool hasDeviceListener() const { return m_DeviceListener.load(std::memory_order_acquire) != nullptr; }

    // Key events, to the key-event listener.
    void calibration();
    void buttonPressed(int device, unsigned button);
    void buttonReleased(int device, unsigned button);
    void buttonDoubleClicked(int device, unsigned button);
    // Texts of the publishing side (ZeroMQ requests), to the key-event listener.
    void clientCommand(const char* text);
    // The decoder's "DebugInfo", "PairError" and "UserActionTrace" texts go to
    // the key-event side of the installed device listener; a device listener
    // that takes no key events hears nothing.
    void deviceClientCommand(const char* text);

    // Device events, to the device-event listener. A deferred event carries a
    // copy of its record or frame, which is what the listener is handed.
    void driverStarted();
    void driverFinished();
    void newData(KeloData* record);
    void deviceInfo(unsigned needUpdateMask, bool compatible);
    void devCmd(int noticeCode, unsigned char* frame);
    void cmdSetResult(int commandType, bool succeeded, unsigned char* frame);

private:
    friend class DeferredClientEvents;

    enum class Kind : uint8_t {
        eCalibration,
        eButtonPressed,
        eButtonReleased,
        eButtonDoubleClicked,
        eClientCommand,
        eDeviceClientCommand,
        eDriverStarted,
        eDriverFinished,
        eNewData,
        eDeviceInfo,
        eDevCmd,
        eCmdSetResult,
    };
    // One event as raised: its arguments, and the record, frame or text it
    // points to (payloadSize bytes, which a deferral copies).
    struct Event {
        Kind kind;
        bool flag = false;    // compatible, succeeded
        int number = 0;       // device, notice code, command type
        unsigned value = 0;   // button, need-update mask
        void* payload = nullptr;
        size_t payloadSize = 0;
    };

    // Held when a deferral is open on this thread, else delivered; dropped
    // when no listener of its side is installed.
    void raise(const Event& event);
    // Calls the listener installed now; payload stands in for the event's.
    void deliver(const Event& event, void* payload);
    bool hasListenerFor(Kind kind) const;

    template <typename Call>
    void toKeyListener(const char* event, Call&& call);
    template <typename Call>
    void toDeviceListener(const char* event, Call&& call);

    std::atomic<IKeloKeyEvents*> m_KeyListener{nullptr};
    std::atomic<IKeloDeviceEvent*> m_DeviceListener{nullptr};
};

// Holds back the client events raised on its thread while it is open, to
// hand them over at deliver() on the same thread and in the order raised. A
// part opens one before it takes a lock under which events may be raised and
// delivers it once the lock is let go. One opened while another is open on
// the thread holds nothing itself: the outer one delivers everything, after
// the outer lock. The payloads are copied, since the library's buffers change
// as soon as its lock is let go. What one frame raises fits inline, so the
// per-frame path allocates nothing; a burst beyond it spills to the heap.
class DeferredClientEvents {
public:
    DeferredClientEvents() noexcept;
    // Drops what deliver() has not handed over: the step under the lock threw,
    // or a callback ended the thread.
    ~DeferredClientEvents();
    DeferredClientEvents(const DeferredClientEvents&) = delete;
    DeferredClientEvents& operator=(const DeferredClientEvents&) = delete;

    // Hands the held events over; the caller holds no library lock. An event
    // that a callback raises meanwhile goes out at once (or into a deferral
    // of the callback's own call).
    void deliver();

private:
    friend class ClientEvents;
    // The innermost deferral that holds events on this thread, or null.
    static DeferredClientEvents* holding() noexcept;
    void hold(ClientEvents& outlet, const ClientEvents::Event& event);
    void close() noexcept;
    std::byte* storage() { return m_Spill.empty() ? m_Inline : m_Spill.data(); }

    // A held event: outlet and event, then the payloadSize bytes of its copy.
    struct Held {
        ClientEvents* outlet;
        ClientEvents::Event event;
    };
    // A record, a few notices or button events and a text or two.
    static constexpr size_t kInlineBytes = 1024;

    bool m_Holding = false;
    size_t m_Used = 0;
    std::byte m_Inline[kInlineBytes];  // no initialiser: only the used bytes are written
    std::vector<std::byte> m_Spill;
};

}  // namespace kelo
