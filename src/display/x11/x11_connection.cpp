#include "display/x11/x11_connection.h"

#include <X11/Xatom.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace kelo::display {
namespace {

// Xlib has one error handler per process. Ours is installed with the first
// connection and keeps the one it replaced: errors of other connections (the
// host program's) still go there.
struct ErrorRouting {
    std::mutex mutex;
    std::unordered_map<Display*, XConnection*> ours;
    XErrorHandler previous = nullptr;
    XIOErrorHandler previousIo = nullptr;
    std::once_flag installed;
};

ErrorRouting& routing() {
    static auto* r = new ErrorRouting;  // used by Xlib callbacks until the process ends
    return *r;
}

}  // namespace

int XConnection::onError(Display* display, XErrorEvent* error) {
    ErrorRouting& r = routing();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.ours.find(display);
        if (it != r.ours.end()) {
            int none = 0;
            it->second->m_FirstError.compare_exchange_strong(none, error->error_code);
            return 0;
        }
        previous = r.previous;
    }
    return previous ? previous(display, error) : 0;
}

// Xlib's default I/O error handler ends the process; for our connections
// this one returns, and Xlib then calls the connection's exit handler
// (onLost), which returns too. (libX11 1.8.4 then releases the connection's
// lock once more than it took it; glibc's mutexes take that, the connection
// is only closed afterwards.)
int XConnection::onIoError(Display* display) {
    ErrorRouting& r = routing();
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.ours.find(display);
        if (it != r.ours.end()) {
            it->second->m_Lost = true;
            return 0;
        }
        previous = r.previousIo;
    }
    return previous ? previous(display) : 0;
}

void XConnection::onLost(Display*, void* self) { static_cast<XConnection*>(self)->m_Lost = true; }

std::unique_ptr<XConnection> XConnection::open(const X11Api& api, const char* name, std::string& why) {
    if (!api.x.loaded) {
        why = "no X client library (" + api.xWhy + ")";
        return nullptr;
    }
    Display* display = api.x.XOpenDisplay(name);
    if (!display) {
        const char* shown = name ? name : std::getenv("DISPLAY");
        why = shown && *shown ? std::string("cannot open X display ") + shown : "no X display (DISPLAY is not set)";
        return nullptr;
    }
    return std::unique_ptr<XConnection>(new XConnection(api, display));
}

XConnection::XConnection(const X11Api& api, Display* display)
    : m_Api(api), m_Display(display), m_Root(api.x.XRootWindow(display, api.x.XDefaultScreen(display))) {
    ErrorRouting& r = routing();
    std::call_once(r.installed, [&] {
        XErrorHandler previous = m_Api.x.XSetErrorHandler(&XConnection::onError);
        // Without an exit handler per connection (libX11 before 1.7) Xlib
        // ends the process after any I/O error handler: nothing to gain.
        XIOErrorHandler previousIo =
            m_Api.x.XSetIOErrorExitHandler ? m_Api.x.XSetIOErrorHandler(&XConnection::onIoError) : nullptr;
        std::lock_guard<std::mutex> lock(r.mutex);
        r.previous = previous;
        r.previousIo = previousIo;
    });
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.ours[m_Display] = this;
    }
    if (m_Api.x.XSetIOErrorExitHandler) m_Api.x.XSetIOErrorExitHandler(m_Display, &XConnection::onLost, this);
}

XConnection::~XConnection() {
    if (!m_Lost) m_Api.x.XSync(m_Display, False);
    {
        ErrorRouting& r = routing();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.ours.erase(m_Display);
    }
    m_Api.x.XCloseDisplay(m_Display);
}

int XConnection::syncError() {
    if (!m_Lost) m_Api.x.XSync(m_Display, False);
    return m_FirstError.exchange(0);
}

Atom XConnection::atom(const char* name) const { return m_Api.x.XInternAtom(m_Display, name, False); }

namespace {
// One property as the server holds it (up to 64 KiB of items), freed with it.
class PropertyRead {
public:
    PropertyRead(const XlibFunctions& x, Display* display, Window window, Atom property) : m_X(x) {
        unsigned long after = 0;
        if (x.XGetWindowProperty(display, window, property, 0, 16384, False, AnyPropertyType, &m_Type, &m_Format,
                                 &m_Items, &after, &m_Data) != Success) {
            m_Type = None;
            m_Data = nullptr;
        }
    }
    ~PropertyRead() {
        if (m_Data) m_X.XFree(m_Data);
    }
    PropertyRead(const PropertyRead&) = delete;
    PropertyRead& operator=(const PropertyRead&) = delete;

    bool has(int format) const { return m_Type != None && m_Format == format; }
    unsigned long items() const { return m_Items; }
    const unsigned char* data() const { return m_Data; }

private:
    const XlibFunctions& m_X;
    Atom m_Type = None;
    int m_Format = 0;
    unsigned long m_Items = 0;
    unsigned char* m_Data = nullptr;
};
}  // namespace

std::optional<std::string> XConnection::bytesProperty(Window window, Atom property) const {
    PropertyRead read(m_Api.x, m_Display, window, property);
    if (!read.has(8)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(read.data()), read.items());
}

std::optional<std::vector<unsigned long>> XConnection::longsProperty(Window window, Atom property) const {
    PropertyRead read(m_Api.x, m_Display, window, property);
    if (!read.has(32)) return std::nullopt;
    // Xlib hands 32-bit items over as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(read.data());
    return std::vector<unsigned long>(values, values + read.items());
}

std::string XConnection::title(Window window) const {
    if (auto name = bytesProperty(window, atom("_NET_WM_NAME"))) return *name;
    return bytesProperty(window, XA_WM_NAME).value_or("");
}

std::string XConnection::windowClass(Window window) const {
    // WM_CLASS is two texts, instance name then class, each ending in a NUL.
    std::string both = bytesProperty(window, XA_WM_CLASS).value_or("");
    size_t end = both.find('\0');
    if (end == std::string::npos) return "";
    std::string cls = both.substr(end + 1);
    if (size_t nul = cls.find('\0'); nul != std::string::npos) cls.resize(nul);
    return cls;
}

XServerGrab::XServerGrab(XConnection& connection) : m_Connection(connection) {
    m_Connection.x().XGrabServer(m_Connection.display());
}

XServerGrab::~XServerGrab() {
    m_Connection.x().XUngrabServer(m_Connection.display());
    m_Connection.x().XFlush(m_Connection.display());
}

}  // namespace kelo::display
