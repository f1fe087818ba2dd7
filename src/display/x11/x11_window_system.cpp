/*
 * Looks up, inspects, changes and creates X windows, and moves and clicks the pointer, over one
 * connection. Searches walk down the window tree from the root, while the frame lookup walks up
 * it. X reports a failed request later than the call that sent it, so steps that need a definite
 * outcome clear the recorded error, send their requests and then sync before judging. A window
 * made here is meant to be handed to the event loop at the end, which relies on the events
 * selected at creation.
 */
#include "display/x11/x11_window_system.h"

#include <X11/Xatom.h>
#include <poll.h>

#include "base/logging.h"

namespace kelo::display {
namespace {
constexpr unsigned kLeftButton = 1;
}  // namespace

// The connection member is declared first, so it already holds the moved pointer when the function
// table and display are read from it.
X11WindowSystem::X11WindowSystem(std::unique_ptr<XConnection> connection)
    : m_Connection(std::move(connection)), m_X(m_Connection->x()), m_Display(m_Connection->display()) {}

// Copies the list so that Xlib's own array can be freed here. When the query fails, for instance
// because the window is gone, the result is empty and the parent is None.
std::vector<Window> X11WindowSystem::children(Window window, Window* parent) {
    Window root = None, up = None;
    Window* list = nullptr;
    unsigned count = 0;
    std::vector<Window> result;
    if (m_X.XQueryTree(m_Display, window, &root, &up, &list, &count)) result.assign(list, list + count);
    if (list) m_X.XFree(list);
    if (parent) *parent = up;
    return result;
}

// Top-level windows are those with a class: children of the root, or of the
// frames a reparenting window manager put around them. XQueryTree lists
// children bottom to top; the search goes top down.
Window X11WindowSystem::search(Window under, std::string_view windowClass, std::string_view title) {
    std::vector<Window> list = children(under);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (m_Connection->bytesProperty(*it, XA_WM_CLASS)) {
            // A window with a class ends the descent even when it does not match, so a client's
            // inner windows are not searched.
            if (m_Connection->windowClass(*it) == windowClass && m_Connection->title(*it) == title) return *it;
            continue;
        }
        // No class means a possible frame: its whole subtree is searched before the next sibling
        // lower in the stack.
        if (Window found = search(*it, windowClass, title)) return found;
    }
    return None;
}

WindowId X11WindowSystem::findWindow(std::string_view windowClass, std::string_view title) {
    Window found = search(m_Connection->root(), windowClass, title);
    m_Connection->clearError();  // windows that went away while we looked
    return found;
}

// Climbs until the parent is the root. For a client inside one frame, the first round finds the
// frame as parent, the second finds the root and stops with the frame. The root itself, or a
// failed query, yields no parent and so no rectangle.
std::optional<Rect> X11WindowSystem::frameRect(WindowId window) {
    Window frame = Window(window);
    for (Window parent = None;; frame = parent) {
        children(frame, &parent);
        if (parent == None) return std::nullopt;
        if (parent == m_Connection->root()) break;
    }
    XWindowAttributes a{};
    m_Connection->clearError();
    if (!m_X.XGetWindowAttributes(m_Display, frame, &a) || m_Connection->syncError() != 0) return std::nullopt;
    // X keeps the border out of width and height: 800 wide with a border of 2 covers 804 pixels.
    // The position is already the border's outer corner, relative to the root.
    return Rect{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

std::optional<Point> X11WindowSystem::pointer() {
    Window root = None, child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    // False means that the pointer is on another screen than this root, so the coordinates would
    // say nothing useful.
    if (!m_X.XQueryPointer(m_Display, m_Connection->root(), &root, &child, &rootX, &rootY, &x, &y, &mask))
        return std::nullopt;
    return Point{rootX, rootY};
}

bool X11WindowSystem::warpPointer(Point at) {
    m_Connection->clearError();
    // With no source window and the root as destination, the coordinates are absolute rather than
    // an offset from the present position.
    m_X.XWarpPointer(m_Display, None, m_Connection->root(), 0, 0, 0, 0, at.x, at.y);
    return m_Connection->syncError() == 0 && !m_Connection->lost();
}

bool X11WindowSystem::clickAtPointer() {
    const XtestFunctions& t = m_Connection->api().test;
    int event = 0, error = 0, major = 0, minor = 0;
    // The loaded flag has to be tested first, because a table that failed to load can hold null
    // function pointers.
    if (!t.loaded || !t.XTestQueryExtension(m_Display, &event, &error, &major, &minor)) {
        KLOG_WARN("no synthetic click: {}", t.loaded ? "the X server has no XTEST extension"
                                                      : "no XTest library (" + m_Connection->api().testWhy + ")");
        return false;
    }
    m_Connection->clearError();
    // The leading release lets go of a button that is still held, so the press after it counts as
    // a new one. CurrentTime is 0, which in this place means no delay.
    t.XTestFakeButtonEvent(m_Display, kLeftButton, False, CurrentTime);
    t.XTestFakeButtonEvent(m_Display, kLeftButton, True, CurrentTime);
    t.XTestFakeButtonEvent(m_Display, kLeftButton, False, CurrentTime);
    return m_Connection->syncError() == 0 && !m_Connection->lost();
}

WindowId X11WindowSystem::activeWindow() {
    auto active = m_Connection->longsProperty(m_Connection->root(), m_Connection->atom("_NET_ACTIVE_WINDOW"));
    // An absent property and an empty one both give 0, the value for no window.
    return active && !active->empty() ? WindowId(active->front()) : 0;
}

std::string X11WindowSystem::windowClass(WindowId window) {
    std::string cls = m_Connection->windowClass(Window(window));
    m_Connection->clearError();
    return cls;
}

// Only the property's presence counts, so a window whose value means fully opaque also answers
// true.
bool X11WindowSystem::hasOpacity(WindowId window) {
    bool has = m_Connection->longsProperty(Window(window), m_Connection->atom("_NET_WM_WINDOW_OPACITY")).has_value();
    m_Connection->clearError();
    return has;
}

bool X11WindowSystem::isShown(WindowId window) {
    XWindowAttributes a{};
    m_Connection->clearError();
    bool known = m_X.XGetWindowAttributes(m_Display, Window(window), &a) && m_Connection->syncError() == 0;
    // A mapped window under an unmapped ancestor is unviewable, not unmapped, and still counts as
    // shown.
    return known && a.map_state != IsUnmapped;
}

bool X11WindowSystem::setOpacity(WindowId window, uint32_t opacity) {
    // Xlib reads format 32 data as an array of long, which is 64 bits wide on common 64-bit
    // systems. Passing the address of the 32-bit argument would make it read past the end.
    unsigned long value = opacity;
    m_Connection->clearError();
    m_X.XChangeProperty(m_Display, Window(window), m_Connection->atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    return m_Connection->syncError() == 0 && !m_Connection->lost();
}

WindowId X11WindowSystem::createWindow(const WindowRequest& request) {
    const int screen = m_X.XDefaultScreen(m_Display);
    m_Connection->clearError();
    Window w = m_X.XCreateSimpleWindow(m_Display, m_Connection->root(), request.frame.x, request.frame.y,
                                       unsigned(request.frame.width), unsigned(request.frame.height), 0,
                                       m_X.XBlackPixel(m_Display, screen), m_X.XWhitePixel(m_Display, screen));
    // Xlib picks the window id on the client side, so a nonzero id does not prove that the server
    // accepted the request; the sync does.
    if (m_Connection->syncError() != 0 || w == None) return 0;

    // StructureNotifyMask brings the DestroyNotify that ends runUntilDestroyed.
    m_X.XSelectInput(m_Display, w, StructureNotifyMask | ExposureMask);
    std::string name = request.windowClass, cls = request.windowClass;
    XClassHint hint{name.data(), cls.data()};
    m_X.XSetClassHint(m_Display, w, &hint);
    m_X.XStoreName(m_Display, w, request.title.c_str());
    // XStoreName sets the older title property, whose encoding is not UTF-8; this one carries the
    // title as UTF-8.
    m_X.XChangeProperty(m_Display, w, m_Connection->atom("_NET_WM_NAME"), m_Connection->atom("UTF8_STRING"), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(request.title.data()),
                        int(request.title.size()));
    // The place is the program's wish, which window managers keep.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = request.frame.x;
    hints.y = request.frame.y;
    hints.width = request.frame.width;
    hints.height = request.frame.height;
    m_X.XSetWMNormalHints(m_Display, w, &hints);
    // Taking part in this protocol turns a close request into a message. Otherwise a window
    // manager may cut the whole client connection.
    Atom deleteWindow = m_Connection->atom("WM_DELETE_WINDOW");
    m_X.XSetWMProtocols(m_Display, w, &deleteWindow, 1);
    // Mapping comes last because window managers read the class, title and hints when the window
    // is mapped.
    m_X.XMapWindow(m_Display, w);
    // One sync covers every request since creation; if one failed, the half-prepared window is
    // removed.
    if (m_Connection->syncError() != 0) {
        m_X.XDestroyWindow(m_Display, w);
        m_Connection->clearError();
        return 0;
    }
    return w;
}

// Expects a window whose structure events this connection has selected, as createWindow does.
// Returns on its destruction or when the connection is lost.
void X11WindowSystem::runUntilDestroyed(WindowId window) {
    const Atom protocols = m_Connection->atom("WM_PROTOCOLS");
    const Atom deleteWindow = m_Connection->atom("WM_DELETE_WINDOW");
    pollfd server{m_X.XConnectionNumber(m_Display), POLLIN, 0};
    while (!m_Connection->lost()) {
        // Events Xlib has already read into its queue no longer make the socket readable, so the
        // queue must be drained before the poll without a timeout.
        while (!m_Connection->lost() && m_X.XPending(m_Display) > 0) {
            XEvent e;
            m_X.XNextEvent(m_Display, &e);
            if (e.type == ClientMessage && e.xclient.window == Window(window) && e.xclient.message_type == protocols &&
                Atom(e.xclient.data.l[0]) == deleteWindow) {
                // The loop goes on after this and returns only when the server confirms with
                // DestroyNotify.
                m_X.XDestroyWindow(m_Display, Window(window));
                m_X.XFlush(m_Display);
            } else if (e.type == DestroyNotify && e.xdestroywindow.window == Window(window)) {
                return;
            }
        }
        // A server that goes away makes the connection readable (end of file).
        if (!m_Connection->lost()) ::poll(&server, 1, -1);
    }
}

}  // namespace kelo::display
