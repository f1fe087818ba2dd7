#pragma once
// Names of PCI vendors and devices from the system's PCI id database
// (pci.ids, the file lspci reads).
#include <cstdint>
#include <string>
#include <vector>

namespace kelo::display {

class PciIdDatabase {
public:
    // The first of the files that exists is read.
    explicit PciIdDatabase(std::vector<std::string> files = defaultFiles());
    static std::vector<std::string> defaultFiles();

    // "<vendor name> <device name>" as lspci shows them; an id the database
    // does not know is written "Vendor 10de" / "Device 2206".
    std::string describe(uint16_t vendor, uint16_t device) const;

private:
    std::vector<std::string> m_Files;
};

}  // namespace kelo::display
