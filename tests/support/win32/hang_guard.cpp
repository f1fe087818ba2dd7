// The guard on Windows, which has no alarm signal: a thread that ends the
// process unless the guard's event is set in time.
#include "support/hang_guard.h"

#include <cstdio>

#include <windows.h>

namespace kelo::test {
namespace {
struct Watch {
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
};

DWORD WINAPI watch(LPVOID context) {
    auto* w = static_cast<Watch*>(context);
    if (::WaitForSingleObject(w->done, HangGuard::kSeconds * 1000) == WAIT_TIMEOUT) {
        std::fprintf(stderr, "hang guard: still blocked after %u s, ending the process\n", HangGuard::kSeconds);
        std::fflush(stderr);
        ::TerminateProcess(::GetCurrentProcess(), 3);
    }
    return 0;
}
}  // namespace

HangGuard::HangGuard() {
    auto* w = new Watch;
    w->thread = ::CreateThread(nullptr, 0, watch, w, 0, nullptr);
    m_Watch = std::shared_ptr<void>(w, [](void* watched) {
        auto* w = static_cast<Watch*>(watched);
        ::SetEvent(w->done);
        if (w->thread) {
            ::WaitForSingleObject(w->thread, INFINITE);
            ::CloseHandle(w->thread);
        }
        ::CloseHandle(w->done);
        delete w;
    });
}

// The watch ends with m_Watch.
HangGuard::~HangGuard() = default;

}  // namespace kelo::test
