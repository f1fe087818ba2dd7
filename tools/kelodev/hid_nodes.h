#pragma once
// The hidraw nodes as sysfs and /dev show them, without opening a device the
// library may be reading: which receivers are there and whether this user
// may open them. Used by `kelodev probe` and the USB status line.
#include <cstdint>
#include <string>
#include <vector>

namespace kelodev {

struct HidNode {
    std::string node;          // "/dev/hidraw3"
    uint16_t vid = 0, pid = 0;
    bool accepted = false;     // one of the kit's receivers
    int accessError = 0;       // errno of opening it for reading and writing, 0 when it opens
};

struct HidRoots {
    std::string sysfs = "/sys";
    std::string dev = "/dev";
};

std::vector<HidNode> listHidNodes(const HidRoots& roots = {});

// "head receiver", "base station", … for the kit's product ids; "" for others.
std::string receiverName(uint16_t pid);

// What to do about a node that cannot be opened, for one errno: text, and
// after it lines starting "$ " with the commands to run.
std::string accessFix(int error);

// One line for the USB status: searching, found but not openable and why,
// or present (then the records say whether it is connected).
struct UsbPresence {
    enum class State { Searching, OpenFailed, Present } state = State::Searching;
    HidNode node;
};
UsbPresence usbPresence(const HidRoots& roots = {});

}  // namespace kelodev
