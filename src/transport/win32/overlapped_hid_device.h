#pragma once
// One HID interface opened for overlapped I/O. A read waits on its own event
// for at most the caller's time-out and leaves an unfinished read pending for
// the next call, so no report is lost between two calls; a write is handed
// to the system and not waited for (the next write waits for it, within a
// bound, before it reuses the buffer).
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/hid_backend.h"
#include "transport/win32/unique_handle.h"

namespace kelo {

class OverlappedHidDevice final : public IHidDevice {
public:
    // Opens path for reading and writing, shared (the system's own HID users
    // may hold it too). Null, with the system's error code, when it cannot.
    static std::unique_ptr<OverlappedHidDevice> open(const std::wstring& path, intptr_t handle, DWORD& error);
    ~OverlappedHidDevice() override;
    OverlappedHidDevice(const OverlappedHidDevice&) = delete;
    OverlappedHidDevice& operator=(const OverlappedHidDevice&) = delete;

    intptr_t handle() const override { return m_Handle; }
    int readTimeout(uint8_t* buffer, size_t length, int milliseconds) override;
    int write(const uint8_t* buffer, size_t length) override;
    int lastError() const override { return m_LastError.load(std::memory_order_relaxed); }
    void close() override;

    // A transfer's record, event and buffer, which the system may write into
    // while it is pending: on the heap, so that one the driver never lets go
    // of can be left behind instead of freed under it.
    struct Transfer {
        OVERLAPPED overlapped{};
        UniqueHandle event;
        std::vector<uint8_t> buffer;
        bool pending = false;
    };

private:
    OverlappedHidDevice(UniqueHandle file, intptr_t handle, size_t outputLength, std::unique_ptr<Transfer> read,
                        std::unique_ptr<Transfer> write);
    // The report just read as the seam hands it over: without its report id
    // when that is 0 (an unnumbered report).
    int deliver(DWORD received, uint8_t* buffer, size_t length) const;
    int readFailed(DWORD error);
    // Cancels what is pending and waits, within a bound, until the system is
    // done with it; a transfer it keeps is left behind (logged).
    void settle(std::unique_ptr<Transfer>& transfer);

    UniqueHandle m_File;
    const intptr_t m_Handle;
    // The interface's output report size; shorter reports are padded to it.
    const size_t m_OutputLength;
    // Only the reading thread touches m_Read, only the writing one m_Write.
    std::unique_ptr<Transfer> m_Read;
    std::unique_ptr<Transfer> m_Write;
    std::atomic<int> m_LastError{0};
};

}  // namespace kelo
