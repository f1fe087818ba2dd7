/*
 * Turns a vendor and device id pair into readable names by scanning a text database line by line.
 * The scan first looks for the vendor's line, then searches only the indented lines below it for
 * the device. The file is read anew on each call, so no parsed state is kept.
 */
#include "display/pci_ids.h"

#include <charconv>
#include <fstream>
#include <optional>

#include <fmt/format.h>

namespace kelo::display {
namespace {

// "1234  Name" → id and name; the id is four hex digits, two spaces follow.
std::optional<std::pair<uint16_t, std::string>> entry(const std::string& line, size_t at) {
    if (line.size() < at + 6 || line.compare(at + 4, 2, "  ") != 0) return std::nullopt;
    unsigned id = 0;
    auto [end, error] = std::from_chars(line.data() + at, line.data() + at + 4, id, 16);
    // from_chars stops at the first character that is not a hex digit, so an id such as "12g4"
    // parses in part and is rejected by the end check.
    if (error != std::errc() || end != line.data() + at + 4) return std::nullopt;
    return std::make_pair(uint16_t(id), line.substr(at + 6));
}

}  // namespace

PciIdDatabase::PciIdDatabase(std::vector<std::string> files) : m_Files(std::move(files)) {}

std::vector<std::string> PciIdDatabase::defaultFiles() {
    return {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids", "/usr/share/pci.ids"};
}

std::string PciIdDatabase::describe(uint16_t vendor, uint16_t device) const {
    // These fallbacks stay in place for whatever is not found, so a known vendor with an unknown
    // device gives a mixed result.
    std::string vendorName = fmt::format("Vendor {:04x}", vendor);
    std::string deviceName = fmt::format("Device {:04x}", device);
    for (const std::string& file : m_Files) {
        std::ifstream in(file);
        if (!in) continue;
        // Vendors at the line start, their devices one tab in, subsystems two
        // tabs in; the device classes ("C 00 …") come after all vendors.
        bool inVendor = false;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') continue;
            if (line[0] != '\t') {
                // The next unindented line after the vendor ends its section; reading on would
                // match another vendor's device with the same id.
                if (inVendor || line.rfind("C ", 0) == 0) break;
                auto v = entry(line, 0);
                if (v && v->first == vendor) {
                    vendorName = v->second;
                    inVendor = true;
                }
            } else if (inVendor && line.size() > 1 && line[1] != '\t') {
                auto d = entry(line, 1);
                if (d && d->first == device) {
                    deviceName = d->second;
                    break;
                }
            }
        }
        // The first file that opens settles the answer, even when it lacks the vendor.
        break;
    }
    return vendorName + " " + deviceName;
}

}  // namespace kelo::display
