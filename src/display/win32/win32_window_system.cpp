#include "display/win32/win32_window_system.h"

#include <windows.h>

#include <iterator>

#include "base/logging.h"
#include "platform/win32/this_module.h"
#include "platform/win32/wide_path.h"

namespace kelo::display {
namespace {

// GetClassNameW's buffer: class names are at most 256 characters.
constexpr int kClassNameLength = 260;
// The menu our windows' class names (none is attached to the module: the
// window has no menu bar).
constexpr const wchar_t* kMenuName = L"KMenu";
// Opacity as a fraction of 0xFFFFFFFF in the layered alpha's 0..255.
constexpr uint32_t kOpacityPerAlpha = 0xFFFFFFFFu / 255u;

HWND handleOf(WindowId window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }
WindowId idOf(HWND window) { return static_cast<WindowId>(reinterpret_cast<uintptr_t>(window)); }

LONG_PTR windowLong(WindowId window, int index) { return ::GetWindowLongPtrW(handleOf(window), index); }

// Our windows draw nothing; destroying one ends its thread's message loop.
LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        ::BeginPaint(window, &paint);
        ::EndPaint(window, &paint);
        return 0;
    }
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

WindowId Win32WindowSystem::findWindow(std::string_view windowClass, std::string_view title) {
    const std::wstring wideClass = platform::widePath(std::string(windowClass));
    const std::wstring wideTitle = platform::widePath(std::string(title));
    return idOf(::FindWindowW(wideClass.c_str(), wideTitle.c_str()));
}

std::optional<Rect> Win32WindowSystem::frameRect(WindowId window) {
    RECT rect;
    if (!::GetWindowRect(handleOf(window), &rect)) return std::nullopt;
    return Rect{int(rect.left), int(rect.top), int(rect.right - rect.left), int(rect.bottom - rect.top)};
}

std::optional<Point> Win32WindowSystem::pointer() {
    POINT at;
    if (!::GetCursorPos(&at)) return std::nullopt;
    return Point{int(at.x), int(at.y)};
}

bool Win32WindowSystem::warpPointer(Point at) { return ::SetCursorPos(at.x, at.y) != 0; }

bool Win32WindowSystem::clickAtPointer() {
    POINT at;
    if (!::GetCursorPos(&at)) return false;
    // Absolute without a move: the buttons act where the cursor stands.
    const DWORD buttons[] = {MOUSEEVENTF_LEFTUP, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP};
    INPUT inputs[std::size(buttons)]{};
    for (size_t i = 0; i < std::size(buttons); ++i) {
        inputs[i].type = INPUT_MOUSE;
        inputs[i].mi.dx = at.x;
        inputs[i].mi.dy = at.y;
        inputs[i].mi.dwFlags = MOUSEEVENTF_ABSOLUTE | buttons[i];
        inputs[i].mi.time = ::GetTickCount();
    }
    return ::SendInput(UINT(std::size(inputs)), inputs, sizeof(INPUT)) == std::size(inputs);
}

WindowId Win32WindowSystem::activeWindow() { return idOf(::GetForegroundWindow()); }

std::string Win32WindowSystem::windowClass(WindowId window) {
    wchar_t name[kClassNameLength];
    const int length = ::GetClassNameW(handleOf(window), name, kClassNameLength);
    return length > 0 ? platform::utf8Path(std::wstring(name, size_t(length))) : std::string();
}

bool Win32WindowSystem::hasOpacity(WindowId window) { return (windowLong(window, GWL_EXSTYLE) & WS_EX_LAYERED) != 0; }

bool Win32WindowSystem::isShown(WindowId window) { return (windowLong(window, GWL_STYLE) & WS_VISIBLE) != 0; }

bool Win32WindowSystem::setOpacity(WindowId window, uint32_t opacity) {
    const HWND handle = handleOf(window);
    ::SetWindowLongPtrW(handle, GWL_EXSTYLE, windowLong(window, GWL_EXSTYLE) | WS_EX_LAYERED);
    return ::SetLayeredWindowAttributes(handle, 0, BYTE(opacity / kOpacityPerAlpha), LWA_ALPHA) != 0;
}

WindowId Win32WindowSystem::createWindow(const WindowRequest& request) {
    const HMODULE module = platform::thisModule();
    const std::wstring className = platform::widePath(request.windowClass);
    const std::wstring title = platform::widePath(request.title);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = module;
    // IDC_ARROW is a resource number in a pointer, the same for either call.
    windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszMenuName = kMenuName;
    windowClass.lpszClassName = className.c_str();
    // A second window finds its class registered already.
    ::RegisterClassExW(&windowClass);
    const Rect& frame = request.frame;
    ::SetLastError(ERROR_SUCCESS);
    HWND window = ::CreateWindowExW(0, className.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW, frame.x, frame.y,
                                    frame.width, frame.height, nullptr, nullptr, module, nullptr);
    if (!window) {
        // The last error may be a step's on the way (the class's menu, which
        // the module does not have) rather than the cause.
        KLOG_WARN("the system made no window \"{}\" (last error: {})", request.title,
                  platform::systemErrorText(::GetLastError()));
        return 0;
    }
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);
    return idOf(window);
}

void Win32WindowSystem::runUntilDestroyed(WindowId window) {
    (void)window;
    // Every window of this thread is served; destroying ours posts the quit.
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
}

}  // namespace kelo::display
