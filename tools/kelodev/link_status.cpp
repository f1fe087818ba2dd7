#include "link_status.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "transport/port_manager.h"

namespace kelodev {
namespace {
std::string ids(const HidNode& n) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", n.vid, n.pid);
    return text;
}

std::string usbText(const LinkOptions& link, bool flowing) {
    UsbPresence p = usbPresence(link.roots);
    switch (p.state) {
        case UsbPresence::State::Searching:
            return "usb: searching (no receiver of the kit on USB)";
        case UsbPresence::State::OpenFailed:
            return "usb: open failed: " + p.node.node + " " + ids(p.node) + ": " + std::strerror(p.node.accessError) +
                   " (kelodev probe says how to fix it)";
        case UsbPresence::State::Present:
            return "usb: " + std::string(flowing ? "connected " : "found, no records yet ") + ids(p.node) + " " +
                   receiverName(p.node.pid);
    }
    return "usb";
}

std::string udpText(const LinkOptions& link) {
    int port = kelo::PortManager().GetPort(kelo::kReceiveDataPortKey);
    std::string peer = link.udpPeer.empty() ? "any peer" : "peer " + link.udpPeer + " only";
    if (port == kelo::kNoPort)
        return "udp: no ReceiveDataPort in the port configuration (kelodev ports set ReceiveDataPort=9000)";
    return "udp :" + std::to_string(port) + (udpPortBound(port) ? " bound" : " NOT bound (in use?)") + ", " + peer;
}
}  // namespace

bool udpPortBound(int port) {
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            char local[128] = {};
            if (std::sscanf(line.c_str(), "%*s %127s", local) != 1) continue;
            const char* colon = std::strrchr(local, ':');
            if (colon && std::strtol(colon + 1, nullptr, 16) == port) return true;
        }
    }
    return false;
}

std::string linkText(const LinkOptions& link, bool flowing) {
    switch (link.kind) {
        case LinkKind::Usb: return usbText(link, flowing);
        case LinkKind::Udp: return udpText(link);
        case LinkKind::File: return "";
    }
    return "";
}

}  // namespace kelodev
