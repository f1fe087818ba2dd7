/*
 * Acts as a separate X client beside the library: it creates windows, sets properties, sends
 * events and reads back what the server holds. TestXClient makes its requests through the function
 * tables of one XConnection, and methods that change something mostly end with syncError, so that
 * a refused request fails the test at that point. The free functions need no such connection:
 * makeEdid builds bytes that plantEdid can attach to an output, and the xrandr helpers run the
 * command-line tool and read its text.
 */
#include <gtest/gtest.h>

#include "support/x_client.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <thread>

#include "display/x11/x11_connection.h"

#include <X11/Xatom.h>

namespace kelo::test {

using display::Point;
using display::Rect;

std::vector<uint8_t> makeEdid(const char* maker, uint16_t product) {
    std::vector<uint8_t> e(128, 0);
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header, header + 8, e.begin());
    // Each letter takes five bits with A as 1, so maker must hold three capitals. "ABC" gives 1 <<
    // 10 | 2 << 5 | 3 = 0x0443, stored high byte first as 0x04, 0x43.
    const unsigned code = unsigned(maker[0] - 'A' + 1) << 10 | unsigned(maker[1] - 'A' + 1) << 5 |
                          unsigned(maker[2] - 'A' + 1);
    e[8] = uint8_t(code >> 8);
    e[9] = uint8_t(code);
    // The product code is stored low byte first, the reverse of the maker id.
    e[10] = uint8_t(product);
    e[11] = uint8_t(product >> 8);
    e[18] = 1;  // EDID 1.4
    e[19] = 4;
    unsigned sum = 0;
    for (size_t i = 0; i < 127; ++i) sum += e[i];
    // Makes the 128 bytes add up to a multiple of 256. A sum of 1000 leaves 232, so the byte is
    // 24; the outer remainder turns 256 into 0 when the sum already fits.
    e[127] = uint8_t((256 - sum % 256) % 256);
    return e;
}

std::string xrandr(const std::string& arguments) {
    std::string out;
    // Error text is merged into the result, so a failed call shows its message to the test that
    // prints or compares it.
    FILE* pipe = ::popen(("xrandr " + arguments + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::string xrandrGeometry(const std::string& output) {
    std::smatch m;
    const std::string listing = xrandr("");
    // Anchored at a line start so that "DP-1" does not match inside "eDP-1". The name goes into
    // the pattern as it is, so regex characters in it keep their special meaning. An output that
    // is connected but has no mode shows no geometry, and the result is empty.
    std::regex line("(^|\n)" + output + " connected (primary )?([0-9]+x[0-9]+\\+[0-9]+\\+[0-9]+)");
    return std::regex_search(listing, m, line) ? m[3].str() : "";
}

TestXClient::TestXClient() {
    std::string why;
    m_Connection = display::XConnection::open(display::x11Api(), nullptr, why);
    // A constructor cannot use the ASSERT macros, which return from the function, so the failure
    // is only recorded and m_Connection stays null.
    if (!m_Connection) ADD_FAILURE() << "the test's X client: " << why;
}

TestXClient::~TestXClient() = default;

XWindow TestXClient::createWindow(Rect frame, const std::string& cls, const std::string& title, bool recordButtons,
                                  bool map) {
    auto& c = *m_Connection;
    const auto& x = c.x();
    const int screen = x.XDefaultScreen(c.display());
    Window w = x.XCreateSimpleWindow(c.display(), c.root(), frame.x, frame.y, unsigned(frame.width),
                                     unsigned(frame.height), 0, x.XBlackPixel(c.display(), screen),
                                     x.XWhitePixel(c.display(), screen));
    if (recordButtons) x.XSelectInput(c.display(), w, ButtonPressMask | ButtonReleaseMask);
    if (!cls.empty()) {
        // XClassHint wants writable strings, hence the two copies.
        std::string name = cls, klass = cls;
        XClassHint hint{name.data(), klass.data()};
        x.XSetClassHint(c.display(), w, &hint);
    }
    if (!title.empty()) x.XStoreName(c.display(), w, title.c_str());
    if (map) x.XMapWindow(c.display(), w);
    EXPECT_EQ(c.syncError(), 0) << "creating a test window";
    return w;
}

namespace {
// Xlib takes 32-bit property items as longs, even where a long has 64 bits. The value is therefore
// an unsigned long here; a pointer to a uint32_t would make Xlib read past it.
void setLong(display::XConnection& c, Window window, const char* property, Atom type, unsigned long value) {
    c.x().XChangeProperty(c.display(), window, c.atom(property), type, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(&value), 1);
    EXPECT_EQ(c.syncError(), 0) << "setting " << property;
}
}  // namespace

void TestXClient::setActiveWindow(XWindow window) {
    setLong(*m_Connection, m_Connection->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW, window);
}

void TestXClient::setOpacity(XWindow window, uint32_t value) {
    setLong(*m_Connection, window, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL, value);
}

std::optional<uint32_t> TestXClient::opacity(XWindow window) {
    auto v = m_Connection->longsProperty(window, m_Connection->atom("_NET_WM_WINDOW_OPACITY"));
    if (!v || v->empty()) return std::nullopt;
    return uint32_t(v->front());
}

std::vector<XWindow> TestXClient::windowsOfClass(const std::string& cls) {
    auto& c = *m_Connection;
    std::vector<XWindow> found;
    // Walks the tree depth first, testing each child before going below it; the root itself is not
    // tested. A window that can no longer be queried is passed over with its subtree.
    std::function<void(Window)> walk = [&](Window w) {
        Window r = None, parent = None, *list = nullptr;
        unsigned n = 0;
        if (!c.x().XQueryTree(c.display(), w, &r, &parent, &list, &n)) return;
        // Copied so that Xlib's list can be freed before the recursion.
        std::vector<Window> children(list, list + n);
        if (list) c.x().XFree(list);
        for (Window child : children) {
            if (c.windowClass(child) == cls) found.push_back(child);
            walk(child);
        }
    };
    walk(c.root());
    // Windows may vanish during the walk; an error from that must not be blamed on the next
    // request that is checked.
    c.clearError();
    return found;
}

std::string TestXClient::wmClass(XWindow window) {
    // The property holds two strings, each ended by a null. For "app\0App\0" the name is the first
    // 3 characters, the class starts at index 4, and its closing null is dropped. A missing
    // property gives two empty quoted strings.
    std::string both = m_Connection->bytesProperty(window, XA_WM_CLASS).value_or("");
    std::string name = both.substr(0, both.find('\0'));
    std::string cls = both.size() > name.size() + 1 ? both.substr(name.size() + 1) : "";
    if (!cls.empty() && cls.back() == '\0') cls.pop_back();
    return "\"" + name + "\", \"" + cls + "\"";
}

std::string TestXClient::property(XWindow window, const char* name) {
    return m_Connection->bytesProperty(window, m_Connection->atom(name)).value_or("");
}

std::vector<std::string> TestXClient::protocols(XWindow window) {
    auto& c = *m_Connection;
    std::vector<std::string> names;
    auto atoms = c.longsProperty(window, c.atom("WM_PROTOCOLS"));
    for (unsigned long a : atoms.value_or(std::vector<unsigned long>{})) {
        if (char* text = c.x().XGetAtomName(c.display(), Atom(a))) {
            names.emplace_back(text);
            c.x().XFree(text);
        }
    }
    return names;
}

Rect TestXClient::geometry(XWindow window) {
    auto& c = *m_Connection;
    XWindowAttributes a{};
    c.x().XGetWindowAttributes(c.display(), window, &a);
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame, so the window's own origin is translated to root coordinates instead.
    int rx = 0, ry = 0;
    Window child = None;
    c.x().XTranslateCoordinates(c.display(), window, c.root(), 0, 0, &rx, &ry, &child);
    return {rx, ry, a.width, a.height};
}

void TestXClient::requestClose(XWindow window) {
    auto& c = *m_Connection;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = c.atom("WM_PROTOCOLS");
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(c.atom("WM_DELETE_WINDOW"));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    c.x().XSendEvent(c.display(), window, False, NoEventMask, &e);
    EXPECT_EQ(c.syncError(), 0);
}

Point TestXClient::pointer() {
    auto& c = *m_Connection;
    Window r = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    c.x().XQueryPointer(c.display(), c.root(), &r, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

void TestXClient::warpPointer(Point at) {
    auto& c = *m_Connection;
    // With no source window the move is unconditional, and with the root as destination the
    // coordinates are absolute.
    c.x().XWarpPointer(c.display(), None, c.root(), 0, 0, 0, 0, at.x, at.y);
    EXPECT_EQ(c.syncError(), 0);
}

// Drains what is queued, then sleeps 5 ms and looks again. Events of other types are taken off the
// queue and lost. At the time-out the result may hold fewer than count events.
std::vector<ButtonEvent> TestXClient::buttonEvents(size_t count, int timeoutMs) {
    auto& c = *m_Connection;
    std::vector<ButtonEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
        while (events.size() < count && c.x().XPending(c.display()) > 0) {
            XEvent e;
            c.x().XNextEvent(c.display(), &e);
            if (e.type != ButtonPress && e.type != ButtonRelease) continue;
            events.push_back({e.type == ButtonPress, e.xbutton.button, {e.xbutton.x, e.xbutton.y},
                              {e.xbutton.x_root, e.xbutton.y_root}});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return events;
}

bool TestXClient::plantEdid(const std::string& output, const std::vector<uint8_t>& edid) {
    auto& c = *m_Connection;
    const display::XrandrFunctions& rr = c.api().rr;
    XRRScreenResources* res = rr.XRRGetScreenResourcesCurrent(c.display(), c.root());
    bool planted = false;
    for (int i = 0; res && i < res->noutput; ++i) {
        XRROutputInfo* info = rr.XRRGetOutputInfo(c.display(), res, res->outputs[i]);
        // The name is compared by its stated length. The result is true only if a matching output
        // was found and the server accepted the property.
        if (info && output == std::string(info->name, size_t(info->nameLen))) {
            rr.XRRChangeOutputProperty(c.display(), res->outputs[i], c.atom("EDID"), XA_INTEGER, 8, PropModeReplace,
                                       edid.data(), int(edid.size()));
            planted = c.syncError() == 0;
        }
        if (info) rr.XRRFreeOutputInfo(info);
    }
    if (res) rr.XRRFreeScreenResources(res);
    return planted;
}

}  // namespace kelo::test
