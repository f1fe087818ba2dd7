#include "ports_command.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "transport/memory_shared.h"
#include "transport/port_manager.h"

namespace kelodev {
namespace {

struct Assignment {
    std::string key;
    int port = 0;
};

// "KEY=PORT" with a non-empty key and a whole int; false otherwise.
bool parseAssignment(const std::string& text, Assignment& out) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    const char* first = text.data() + equals + 1;
    const char* last = text.data() + text.size();
    int64_t value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last) return false;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return false;
    out = {text.substr(0, equals), int(value)};
    return true;
}

std::string checkAssignment(const std::string& text) {
    Assignment ignored;
    return parseAssignment(text, ignored) ? std::string() : "expected KEY=PORT with an integer port: " + text;
}

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "kelodev ports: " << message << "\n";
    throw CLI::RuntimeError(1);
}

// Reads, merges and writes in one locked access, so a concurrent writer's
// members are not lost between the read and the write.
void setPorts(const std::vector<std::string>& assignments) {
    std::vector<Assignment> parsed;
    for (const std::string& text : assignments) {
        Assignment a;
        if (!parseAssignment(text, a)) fail(checkAssignment(text));
        parsed.push_back(a);
    }
    std::string written;
    bool stored = false;
    const bool locked = kelo::PortManager::portRegion()->withLocked([&](uint8_t* region, size_t size) {
        kelo::PortManager::RegionCopy copy{};
        std::copy(region, region + std::min(size, copy.size()), copy.begin());
        nlohmann::json config = nlohmann::json::parse(kelo::PortManager(copy).text(), nullptr, false);
        if (!config.is_object()) config = nlohmann::json::object();
        for (const Assignment& a : parsed) config[a.key] = a.port;
        written = config.dump();
        stored = kelo::storePortConfiguration(region, size, written);
    });
    if (!locked) fail("the port configuration region is not available");
    if (!stored) fail("the configuration does not fit the region (" + std::to_string(written.size()) + " bytes)");
    std::cout << written << "\n";
}

void showPorts() {
    if (!kelo::PortManager::portRegion()->mapped()) fail("the port configuration region is not available");
    kelo::PortManager ports;
    std::cout << "length: " << ports.textLength() << "\n";
    std::cout << "json: " << ports.text() << "\n";
    for (const char* key : kelo::kKnownPortKeys) std::cout << key << ": " << ports.GetPort(key) << "\n";
}

}  // namespace

void addPortsCommand(CLI::App& app) {
    CLI::App* ports = app.add_subcommand("ports", "Show or set the port configuration the library reads its ports from");
    ports->require_subcommand(1);

    CLI::App* set = ports->add_subcommand("set", "Set KEY=PORT members, keeping the other members the region holds");
    auto assignments = std::make_shared<std::vector<std::string>>();
    set->add_option("assignments", *assignments, "KEY=PORT, e.g. ReceiveDataPort=9000")
        ->required()
        ->check(checkAssignment);
    set->callback([assignments] { setPorts(*assignments); });

    CLI::App* show = ports->add_subcommand("show", "Print the region's length, JSON text and the known ports");
    show->callback(showPorts);
}

}  // namespace kelodev
