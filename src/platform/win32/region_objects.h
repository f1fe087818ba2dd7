#pragma once
// The kernel objects of a named region on Windows: the file mapping NAME
// (4096 bytes backed by the paging file), the mutex NAME_mutex and the
// manual-reset event NAME_event, in the local namespace of the user's logon
// (no Global\ prefix), as every process of the user opens them. The pulse
// count lives in a mapping of its own, NAME_pulses.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <windows.h>

namespace kelo::platform {

constexpr const char* kMutexSuffix = "_mutex";
constexpr const char* kEventSuffix = "_event";
constexpr const char* kPulseCountSuffix = "_pulses";

// An open kernel handle, closed with the object.
class KernelHandle {
public:
    KernelHandle() = default;
    explicit KernelHandle(HANDLE handle) : m_Handle(handle) {}
    ~KernelHandle();
    KernelHandle(KernelHandle&& other) noexcept : m_Handle(std::exchange(other.m_Handle, nullptr)) {}
    KernelHandle& operator=(KernelHandle&&) = delete;
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;

    HANDLE get() const { return m_Handle; }
    explicit operator bool() const { return m_Handle != nullptr; }

private:
    HANDLE m_Handle = nullptr;
};

// A named mapping of the paging file and its view of size bytes, unmapped
// with the object.
class SharedView {
public:
    SharedView(KernelHandle mapping, void* view) : m_Mapping(std::move(mapping)), m_View(view) {}
    ~SharedView();
    SharedView(const SharedView&) = delete;
    SharedView& operator=(const SharedView&) = delete;

    uint8_t* bytes() const { return static_cast<uint8_t*>(m_View); }

private:
    KernelHandle m_Mapping;
    void* m_View;
};

// Creates the mapping objectName of size bytes, or opens it when another
// process (or an earlier object) made it, and maps size bytes of it. Null
// (logged) when it cannot be had or is smaller than size.
std::unique_ptr<SharedView> openSharedView(const std::string& objectName, size_t size);

}  // namespace kelo::platform
