#pragma once
// What the live view says about where the records come from: the USB
// receiver (searching, connected, open failed and why), the network bridge
// (the port and whether the library holds it, the bridge it heard, the
// sender filter) or a file.
#include <string>

#include <kelo/kelodevice.h>

#include "hid_nodes.h"

namespace kelodev {

enum class LinkKind { File, Usb, Udp };

struct LinkOptions {
    LinkKind kind = LinkKind::File;
    HidRoots roots;
};

// recordsFlowing: records arrived within the stale time. One or more lines,
// without a final newline.
std::string linkText(const LinkOptions& link, bool recordsFlowing, const KeloLinkCounters& counters);

// The USB line of linkText for what one look at the HID nodes found.
std::string usbText(const UsbPresence& presence, bool recordsFlowing);

// "127.0.0.1:5000" for a host-order address and port.
std::string endpointText(uint32_t address, uint16_t port);

// Whether a UDP port is bound on this machine (from /proc/net/udp and udp6).
bool udpPortBound(int port);

}  // namespace kelodev
