#pragma once
// One connection to an X server, owned by one thread at a time. X errors of
// this connection are collected (syncError) instead of going to Xlib's
// default handler, which would end the process; a server that goes away
// marks the connection lost instead of ending the process (where libX11 lets
// us: 1.7 and later). Xlib's two handlers are process-wide: ours pass the
// other connections' errors on to the handlers they replaced, so a host
// program that uses Xlib too sees what it saw before (as long as it installs
// its handlers before our first connection).
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/x11/x11_api.h"

namespace kelo::display {

class XConnection {
public:
    // Null, and why in `why`, when libX11 is missing or the server cannot be
    // reached. name null: $DISPLAY.
    static std::unique_ptr<XConnection> open(const X11Api& api, const char* name, std::string& why);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    const X11Api& api() const { return m_Api; }
    const XlibFunctions& x() const { return m_Api.x; }
    Display* display() const { return m_Display; }
    Window root() const { return m_Root; }
    bool lost() const { return m_Lost.load(); }

    // Waits until the server has handled every request sent so far; returns
    // the code of the first X error since the last call, 0 when none (and
    // when the connection is lost, lost() tells).
    int syncError();
    // Discards the errors collected so far (before a step whose errors count).
    void clearError() { (void)syncError(); }

    Atom atom(const char* name) const;
    // A property's items: 8-bit items as bytes, 32-bit ones as longs. None
    // when the window lacks it (or it has another format).
    std::optional<std::string> bytesProperty(Window window, Atom property) const;
    std::optional<std::vector<unsigned long>> longsProperty(Window window, Atom property) const;
    // The window's title (_NET_WM_NAME, else WM_NAME) and class (the class
    // part of WM_CLASS); empty when it has none.
    std::string title(Window window) const;
    std::string windowClass(Window window) const;

    // Xlib's error handler, process-wide: records errors of our connections,
    // hands the others to the handler that was installed before.
    static int onError(Display* display, XErrorEvent* error);
    // Xlib's I/O error handler, process-wide: marks our connections lost.
    static int onIoError(Display* display);

private:
    XConnection(const X11Api& api, Display* display);
    static void onLost(Display* display, void* self);

    const X11Api& m_Api;
    Display* const m_Display;
    const Window m_Root;
    std::atomic<int> m_FirstError{0};
    std::atomic<bool> m_Lost{false};
};

// Keeps the server's layout still while a multi-step change is made.
class XServerGrab {
public:
    explicit XServerGrab(XConnection& connection);
    ~XServerGrab();
    XServerGrab(const XServerGrab&) = delete;
    XServerGrab& operator=(const XServerGrab&) = delete;

private:
    XConnection& m_Connection;
};

}  // namespace kelo::display
