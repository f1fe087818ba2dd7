/*
 * Reads the graphics cards and their connectors from a sysfs tree and answers whether a card with
 * a given description has a monitor attached. list() picks the card folders by name, sorts them by
 * number, turns each one's PCI ids into a description and reads its connectors' status files;
 * adapterHasOutput() then searches such a list. An id or status file that cannot be opened reads
 * as empty text, which drops the card or leaves the connector unconnected.
 */
#include "display/drm_adapters.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>

namespace kelo::display {
namespace {
namespace fs = std::filesystem;

// The number of "card<N>"; none for connectors ("card0-DP-1") and the rest.
std::optional<int> cardNumber(const std::string& name) {
    if (name.rfind("card", 0) != 0 || name.size() == 4) return std::nullopt;
    int n = 0;
    auto [end, error] = std::from_chars(name.data() + 4, name.data() + name.size(), n);
    // The number must reach the end of the name: "card12" gives 12, while "card0-DP-1" stops at
    // the dash and is refused.
    if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return n;
}

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// A sysfs id file holds "0x10de".
std::optional<uint16_t> hexId(const fs::path& file) {
    std::string text = firstLine(file);
    if (text.rfind("0x", 0) == 0) text.erase(0, 2);
    unsigned id = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || id > 0xFFFF) return std::nullopt;
    return uint16_t(id);
}
}  // namespace

DrmAdapters::DrmAdapters(std::string sysfsRoot, PciIdDatabase names)
    : m_Root(std::move(sysfsRoot)), m_Names(std::move(names)) {}

std::vector<DrmAdapter> DrmAdapters::list() const {
    std::vector<std::pair<int, fs::path>> cards;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(m_Root) / "class" / "drm", error)) {
        if (auto n = cardNumber(entry.path().filename().string())) cards.emplace_back(*n, entry.path());
    }
    // Directory iteration has no set order. Comparing the number first puts card2 before card10,
    // which sorting by name would not.
    std::sort(cards.begin(), cards.end());

    std::vector<DrmAdapter> adapters;
    for (const auto& [number, path] : cards) {
        auto vendor = hexId(path / "device" / "vendor");
        auto device = hexId(path / "device" / "device");
        if (!vendor || !device) continue;  // not a PCI card
        DrmAdapter adapter;
        adapter.card = path.filename().string();
        adapter.description = m_Names.describe(*vendor, *device);
        // With card0 the prefix is "card0-", so the folder "card0-DP-1" yields the connector name
        // "DP-1".
        const std::string prefix = adapter.card + "-";
        std::vector<fs::path> connectors;
        for (const auto& entry : fs::directory_iterator(path, error))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) connectors.push_back(entry.path());
        std::sort(connectors.begin(), connectors.end());
        for (const fs::path& c : connectors) {
            std::string name = c.filename().string().substr(prefix.size());
            if (firstLine(c / "status") == "connected") adapter.connected.push_back(name);
            adapter.connectors.push_back(std::move(name));
        }
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

bool adapterHasOutput(const std::vector<DrmAdapter>& adapters, const char* description) {
    if (!description) return false;
    // The first match decides: when two cards share a description, the second one's monitors are
    // not looked at.
    for (const DrmAdapter& adapter : adapters)
        if (adapter.description == description) return !adapter.connected.empty();
    return false;
}

}  // namespace kelo::display
