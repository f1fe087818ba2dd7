#pragma once
// The graphics adapters as the kernel's DRM layer shows them in sysfs
// (class/drm/cardN with its PCI ids and one cardN-<connector> folder per
// connector, whose "status" reads "connected" when a monitor is attached).
// The sysfs root is a parameter so that a laid-out tree can stand in.
#include <string>
#include <string_view>
#include <vector>

#include "display/pci_ids.h"

namespace kelo::display {

struct DrmAdapter {
    std::string card;         // "card0"
    std::string description;  // vendor and device names, see PciIdDatabase::describe
    std::vector<std::string> connectors;  // "DP-1", "HDMI-A-1", …
    std::vector<std::string> connected;   // those with a monitor
};

class DrmAdapters {
public:
    explicit DrmAdapters(std::string sysfsRoot = "/sys", PciIdDatabase names = PciIdDatabase());

    // The PCI cards in the order of their numbers; empty without DRM.
    std::vector<DrmAdapter> list() const;
    const std::string& sysfsRoot() const { return m_Root; }

private:
    std::string m_Root;
    PciIdDatabase m_Names;
};

// Whether the first adapter whose description is exactly this one drives at
// least one connected output. False for null.
bool adapterHasOutput(const std::vector<DrmAdapter>& adapters, const char* description);

}  // namespace kelo::display
