#include "platform/win32/region_objects.h"

#include "base/logging.h"
#include "platform/named_region.h"
#include "platform/win32/wide_path.h"

namespace kelo::platform {

KernelHandle::~KernelHandle() {
    if (m_Handle) ::CloseHandle(m_Handle);
}

SharedView::~SharedView() {
    if (m_View) ::UnmapViewOfFile(m_View);
}

std::unique_ptr<SharedView> openSharedView(const std::string& objectName, size_t size) {
    // The size of a mapping that exists already is not changed.
    KernelHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(size),
                                              widePath(objectName).c_str()));
    if (!mapping) {
        KLOG_ERROR("named mapping {} cannot be created: {}", objectName, systemErrorText(::GetLastError()));
        return nullptr;
    }
    // A view larger than a mapping another program made smaller fails here.
    void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
    if (!view) {
        KLOG_ERROR("named mapping {} cannot be mapped: {}", objectName, systemErrorText(::GetLastError()));
        return nullptr;
    }
    return std::make_unique<SharedView>(std::move(mapping), view);
}

std::string namedRegionPlace(const std::string& name) {
    // A '\' would name another namespace (Global\, Session\): the regions
    // stay in the logon's own.
    if (name.find('\\') != std::string::npos) {
        KLOG_ERROR("named region name {} refused: it must not name a namespace", name);
        return {};
    }
    return name;
}

int64_t coarseSteadyMs() {
    // Read from shared memory without a system call, at the tick's resolution.
    return int64_t(::GetTickCount64());
}

}  // namespace kelo::platform
