/*
 * Builds the link part of the live status from a fresh look on each call, keeping no state between
 * refreshes. linkText chooses by link kind: USB goes through usbPresence and usbText, while UDP
 * combines the configured port, the library's counters and the kernel's socket tables. A file link
 * gives empty text, which the table leaves out.
 */
#include "link_status.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/kelo_config.h"
#include "platform/port_manager.h"

namespace kelodev {
namespace {
std::string ids(const HidNode& n) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", n.vid, n.pid);
    return text;
}

}  // namespace

std::string usbText(const UsbPresence& p, bool flowing) {
    switch (p.state) {
        case UsbPresence::State::Searching:
            return "usb: searching (no receiver of the kit on USB)";
        // The newline and five spaces in this text are the exact separator that oneLine in
        // live_view.cpp turns into "; ", so the two have to change together.
        case UsbPresence::State::OpenFailed:
            // The node's name can be long: the remedy gets a line of its own.
            return "usb: open failed: " + p.node.node + " " + ids(p.node) + ": " + std::strerror(p.node.accessError) +
                   "\n     kelodev probe says how to fix it";
        case UsbPresence::State::Present:
            return "usb: " + std::string(flowing ? "connected " : "found, no records yet ") + ids(p.node) + " " +
                   receiverName(p.node.pid);
    }
    return "usb";
}

namespace {

// A nonzero udpBoundPort settles the question without reading /proc. Only when it is zero is the
// port looked up there, and a port found bound is then put down to another process.
std::string udpText(const KeloLinkCounters& c) {
    const int port = kelo::PortManager().GetPort(kelo::kReceiveDataPortKey);
    if (port == kelo::kNoPort)
        return "udp: no ReceiveDataPort in the port configuration (kelodev ports set ReceiveDataPort=9000)";
    std::string text = "udp :" + std::to_string(port);
    if (c.udpBoundPort != 0) text += " bound";
    else if (udpPortBound(port)) text += " NOT bound: another process holds it";
    else text += " not bound yet";
    text += c.udpPeerAddress != 0 ? ", bridge " + endpointText(c.udpPeerAddress, c.udpPeerPort) : ", no bridge heard";
    const std::string filter =
        kelo::KeloConfig::instance().readString(kelo::configkey::kUdpPeerAddress).value_or("");
    text += filter.empty() || filter == "0.0.0.0" ? ", any sender" : ", only " + filter;
    return text;
}
}  // namespace

std::string endpointText(uint32_t address, uint16_t port) {
    char text[24];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF, unsigned(port));
    return text;
}

// Matches the port on any local address. A table that cannot be opened yields no lines and so
// counts as having no such port.
bool udpPortBound(int port) {
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            char local[128] = {};
            // The second field is the local address and port in hexadecimal, so a line ending that
            // field in :2328 matches port 9000.
            if (std::sscanf(line.c_str(), "%*s %127s", local) != 1) continue;
            const char* colon = std::strrchr(local, ':');
            if (colon && std::strtol(colon + 1, nullptr, 16) == port) return true;
        }
    }
    return false;
}

std::string linkText(const LinkOptions& link, bool flowing, const KeloLinkCounters& counters) {
    switch (link.kind) {
        case LinkKind::Usb: return usbText(usbPresence(link.roots), flowing);
        case LinkKind::Udp: return udpText(counters);
        case LinkKind::File: return "";
    }
    return "";
}

}  // namespace kelodev
