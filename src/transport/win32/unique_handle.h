#pragma once
// A kernel object handle closed when its owner goes (files, events).
#include <windows.h>

namespace kelo {

class UniqueHandle {
public:
    UniqueHandle() = default;
    // Takes INVALID_HANDLE_VALUE (a failed CreateFileW) as no handle.
    explicit UniqueHandle(HANDLE handle) : m_Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : m_Handle(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            m_Handle = other.release();
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return m_Handle; }
    explicit operator bool() const { return m_Handle != nullptr; }
    HANDLE release() {
        HANDLE handle = m_Handle;
        m_Handle = nullptr;
        return handle;
    }
    void reset() {
        if (m_Handle) ::CloseHandle(m_Handle);
        m_Handle = nullptr;
    }

private:
    HANDLE m_Handle = nullptr;
};

// An unnamed manual-reset event, not signalled: the kind an OVERLAPPED
// record carries. No handle when the system has none to give.
inline UniqueHandle makeManualResetEvent() { return UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

}  // namespace kelo
