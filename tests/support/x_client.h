#pragma once
// The test's own client of the X server under test, for laying out what a
// test needs (windows, a planted EDID, a second output) and for looking at
// what the library did, the way xprop and xrandr would. It talks to the
// server through the X libraries as loaded at run time. The X headers stay
// out of here: their macros (None, Bool, Status) clash with gtest's names.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/display_backend.h"

namespace kelo::display {
class XConnection;
}

namespace kelo::test {

using XWindow = unsigned long;

// A 128-byte EDID base block for the maker id (three letters) and product code.
std::vector<uint8_t> makeEdid(const char* maker, uint16_t product);

// Runs xrandr with the arguments on $DISPLAY; its standard output.
std::string xrandr(const std::string& arguments);
// "WxH+X+Y" of an output as xrandr lists it; empty when it shows nothing.
std::string xrandrGeometry(const std::string& output);

struct ButtonEvent {
    bool press = false;
    unsigned button = 0;
    display::Point at;      // in the window
    display::Point onRoot;  // on the screen
};

class TestXClient {
public:
    TestXClient();  // on $DISPLAY; fails the test when it cannot connect
    ~TestXClient();

    // A mapped top-level window with WM_CLASS (name and class both `cls`) and
    // WM_NAME; an empty cls or title leaves that property out.
    XWindow createWindow(display::Rect frame, const std::string& cls, const std::string& title,
                         bool recordButtons = false, bool map = true);
    void setActiveWindow(XWindow window);
    void setOpacity(XWindow window, uint32_t value);
    std::optional<uint32_t> opacity(XWindow window);

    // Every client window with this WM_CLASS class part, anywhere in the tree.
    std::vector<XWindow> windowsOfClass(const std::string& cls);
    // WM_CLASS as xprop shows it: "name", "class".
    std::string wmClass(XWindow window);
    std::string property(XWindow window, const char* name);  // an 8-bit property's text
    std::vector<std::string> protocols(XWindow window);       // WM_PROTOCOLS atom names
    display::Rect geometry(XWindow window);                   // on the root
    // Asks the window to close, as a window manager's close button does.
    void requestClose(XWindow window);

    display::Point pointer();
    void warpPointer(display::Point at);
    // The button events of windows created with recordButtons, collected
    // until `count` have come or the time-out.
    std::vector<ButtonEvent> buttonEvents(size_t count, int timeoutMs = 5000);

    bool plantEdid(const std::string& output, const std::vector<uint8_t>& edid);

private:
    std::unique_ptr<display::XConnection> m_Connection;
};

}  // namespace kelo::test
