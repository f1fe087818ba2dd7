/*
 * Finds hidraw nodes through sysfs and tells whether a receiver is among them and can be used.
 * listHidNodes reads each node's ids from its uevent file, marks those the library accepts and
 * records the errno of a permission test. usbPresence reduces that list to one answer, and
 * accessFix turns such an errno into advice. Both roots are parameters, and no device node is
 * opened.
 */
#include "hid_nodes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "transport/win_hid_usb.h"
#include "wire/device_ids.h"

namespace kelodev {
namespace fs = std::filesystem;
namespace {
// HID_ID=0003:000028E9:0000028A (bus, vendor, product) in the HID device's uevent.
bool readHidIds(const fs::path& uevent, uint16_t& vid, uint16_t& pid) {
    std::ifstream in(uevent);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("HID_ID=", 0) != 0) continue;
        // The 7 skips "HID_ID=". The ids have eight hex digits, of which the casts keep the low 16
        // bits: 000028E9 becomes 0x28E9.
        unsigned bus = 0, v = 0, p = 0;
        if (std::sscanf(line.c_str() + 7, "%x:%x:%x", &bus, &v, &p) != 3) return false;
        vid = uint16_t(v);
        pid = uint16_t(p);
        return true;
    }
    return false;
}

// Whether this user may open the node for reading and writing, asked of the
// permissions (ACLs included) rather than by opening a device the library
// may be reading.
int openError(const std::string& node) {
    // AT_EACCESS tests the effective user, as an open would; without it the real user is tested.
    return ::faccessat(AT_FDCWD, node.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ? 0 : errno;
}
}  // namespace

std::vector<HidNode> listHidNodes(const HidRoots& roots) {
    std::vector<HidNode> nodes;
    std::error_code error;
    // With the error code, a missing hidraw directory gives an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(fs::path(roots.sysfs) / "class" / "hidraw", error)) {
        HidNode node;
        node.node = (fs::path(roots.dev) / entry.path().filename()).string();
        if (!readHidIds(entry.path() / "device" / "uevent", node.vid, node.pid)) continue;
        node.accepted = kelo::WinHidUsb::IsAcceptedDevice(node.vid, node.pid);
        node.accessError = openError(node.node);
        nodes.push_back(node);
    }
    // Directory order is unspecified, so the names are sorted; as text, hidraw10 comes before
    // hidraw2.
    std::sort(nodes.begin(), nodes.end(), [](const HidNode& a, const HidNode& b) { return a.node < b.node; });
    return nodes;
}

std::string receiverName(uint16_t pid) {
    using namespace kelo::wire;
    switch (pid) {
        case kHeadReceiverPid: return "head receiver";
        case kBaseStationPid: return "base station";
        case kAirHeadPid: return "Air head";
        case kControllerPid: return "controller";
        case kHmdPid: return "headset";
        default: return "";
    }
}

// Lines that begin with "$ " are commands to type; the others are explanation.
std::string accessFix(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return "no permission: install the udev rule, then re-plug the receiver (docs/usb.md):\n"
                   "$ sudo install -m 0644 packaging/udev/69-kelodevice.rules /etc/udev/rules.d/\n"
                   "$ sudo udevadm control --reload-rules && sudo udevadm trigger";
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "the node is gone: the receiver was unplugged, or udev has not made the node (is the container "
                   "given /dev?)";
        case EBUSY: return "another program holds the receiver exclusively";
        default: return "see docs/usb.md";
    }
}

// The first accepted node that can be opened wins, even after refused ones. If all are refused,
// the last one is returned with its error; with no accepted node the default state stands.
UsbPresence usbPresence(const HidRoots& roots) {
    UsbPresence presence;
    for (const HidNode& node : listHidNodes(roots)) {
        if (!node.accepted) continue;
        if (node.accessError == 0) return {UsbPresence::State::Present, node};
        presence = {UsbPresence::State::OpenFailed, node};
    }
    return presence;
}

}  // namespace kelodev
