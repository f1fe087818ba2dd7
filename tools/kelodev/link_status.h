#pragma once
// What the live view says about where the records come from: the USB
// receiver (searching, connected, open failed and why), the network bridge
// (the port and whether it is bound, the peer filter) or a file.
#include <string>

#include "hid_nodes.h"

namespace kelodev {

enum class LinkKind { File, Usb, Udp };

struct LinkOptions {
    LinkKind kind = LinkKind::File;
    std::string udpPeer;  // empty: any sender
    HidRoots roots;
};

// recordsFlowing: records arrived within the stale time.
std::string linkText(const LinkOptions& link, bool recordsFlowing);

// Whether a UDP port is bound on this machine (from /proc/net/udp and udp6).
bool udpPortBound(int port);

}  // namespace kelodev
