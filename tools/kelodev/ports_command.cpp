/*
 * Edits and prints the JSON object of ports in a region shared with the library. CLI11 runs
 * checkAssignment or checkKey on the arguments first, then the subcommand's callback. Setting and
 * unsetting validate once more, then hand updatePorts a small change function, which it applies
 * between the read and the write under one lock. Failures go through portsFail, which prints the
 * reason and throws exit code 1.
 */
#include "ports_command.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/memory_shared.h"
#include "platform/port_manager.h"
#include "validators.h"

namespace kelodev {
namespace {

struct Assignment {
    std::string key;
    int port = 0;
};

// The JSON writer refuses text that is not UTF-8 (by throwing); asking it
// here keeps that from happening later, inside the region's lock.
bool isUtf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

// The text with every byte outside printable ASCII shown as \xNN, so that an
// error message never writes the offending bytes to the terminal.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            // Room for four characters, such as \x0A for a newline, and the terminating null.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

// "" when key can be a member of the region's JSON object, else why not.
std::string checkKey(const std::string& key) {
    if (key.empty()) return "expected a key";
    if (!isUtf8(key)) return "the key is not valid UTF-8: " + printable(key);
    return {};
}

// "KEY=PORT" with a usable key and a port 1 … 65535; "" or why not.
std::string parseAssignment(const std::string& text, Assignment& out) {
    // The first '=' splits the text, so a key cannot contain one: A=B=9000 gives the key A and
    // leaves B=9000 to be refused as a port.
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return "expected KEY=PORT with an integer port: " + printable(text);
    std::string key = text.substr(0, equals);
    if (std::string error = checkKey(key); !error.empty()) return error;
    const char* first = text.data() + equals + 1;
    const char* last = text.data() + text.size();
    int64_t value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    // The number must reach to the end of the text: 90x stops at the x and is refused here. A
    // number too large for int64_t is still consumed whole, with result_out_of_range as its error,
    // so it falls through to the message about the port range.
    if (first == last || end != last || error == std::errc::invalid_argument) {
        const std::string notANumber = first == last ? "" : numberError(printable(std::string(first, last)), NumberKind::Real);
        return (notANumber.empty() ? "expected KEY=PORT with an integer port" : notANumber) + ": " + printable(text);
    }
    if (error != std::errc() || !kelo::isPortNumber(value)) {
        return "the port must be " + std::to_string(kelo::kLowestPort) + " … " + std::to_string(kelo::kHighestPort) +
               ": " + printable(text);
    }
    // The result is assigned only once the checks have passed, so a refused text leaves out as it
    // was.
    out = {std::move(key), int(value)};
    return {};
}

// CLI11 takes an empty string from a check as success and other text as the error message, so
// parseAssignment's result can be returned as it is. The parsed value is thrown away; setPorts
// parses the text again.
std::string checkAssignment(const std::string& text) {
    Assignment ignored;
    return parseAssignment(text, ignored);
}

[[noreturn]] void portsFail(const std::string& message) {
    std::cerr << "kelodev ports: " << message << "\n";
    throw CLI::RuntimeError(1);
}

bool isReadByTheLibrary(const std::string& key) {
    return std::any_of(kelo::kKnownPortKeys.begin(), kelo::kKnownPortKeys.end(),
                       [&](const char* known) { return key == known; });
}

// Only a warning: setPorts still stores the key.
void warnIfUnread(const std::string& key) {
    if (isReadByTheLibrary(key)) return;
    std::string known;
    for (const char* k : kelo::kKnownPortKeys) known += (known.empty() ? "" : ", ") + std::string(k);
    std::cerr << "kelodev ports: warning: no part of the library reads " << key << " (it reads " << known << ")\n";
}

// Reads, changes and writes in one locked access, so a concurrent writer's
// members are not lost between the read and the write.
void updatePorts(const std::function<void(nlohmann::json&)>& change) {
    // These two carry the outcome out of the lambda, so that the printing and the throwing in
    // portsFail happen after the locked access has ended.
    std::string written;
    bool stored = false;
    const bool locked = kelo::PortManager::portRegion()->withLocked([&](uint8_t* region, size_t size) {
        kelo::PortManager::RegionCopy copy{};
        // Bounded by the smaller of the two sizes; as the copy starts zeroed, a region shorter
        // than it leaves zeros after its bytes.
        std::copy(region, region + std::min(size, copy.size()), copy.begin());
        // With exceptions turned off, text that does not parse gives a discarded value. That is no
        // object either, so it is replaced by an empty object just like valid JSON of another
        // kind, and the change then starts from no members.
        nlohmann::json config = nlohmann::json::parse(kelo::PortManager(copy).text(), nullptr, false);
        if (!config.is_object()) config = nlohmann::json::object();
        change(config);
        written = config.dump();
        stored = kelo::storePortConfiguration(region, size, written);
    });
    if (!locked) portsFail("the port configuration region is not available");
    if (!stored) portsFail("the configuration does not fit the region (" + std::to_string(written.size()) + " bytes)");
    std::cout << written << "\n";
}

void setPorts(const std::vector<std::string>& assignments) {
    std::vector<Assignment> parsed;
    // The whole list is parsed before the region is touched, so one bad entry means that nothing
    // is stored. For a repeated key the last entry wins: A=1 A=2 stores 2.
    for (const std::string& text : assignments) {
        Assignment a;
        if (std::string error = parseAssignment(text, a); !error.empty()) portsFail(error);
        warnIfUnread(a.key);
        parsed.push_back(a);
    }
    updatePorts([&](nlohmann::json& config) {
        for (const Assignment& a : parsed) config[a.key] = a.port;
    });
}

void unsetPorts(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        if (std::string error = checkKey(key); !error.empty()) portsFail(error);
    }
    // Said after the region is unlocked: a slow standard error must not hold
    // the lock the library needs.
    std::vector<std::string> missing;
    updatePorts([&](nlohmann::json& config) {
        missing.clear();
        for (const std::string& key : keys) {
            // Erasing by key returns how many members went, 0 or 1, so a key given twice is
            // reported as not set for its second mention.
            if (config.erase(key) == 0) missing.push_back(key);
        }
    });
    for (const std::string& key : missing) std::cerr << "kelodev ports: " << key << " was not set\n";
}

void showPorts() {
    if (!kelo::PortManager::portRegion()->mapped()) portsFail("the port configuration region is not available");
    kelo::PortManager ports;
    std::cout << "length: " << ports.textLength() << "\n";
    std::cout << "json: " << ports.text() << "\n";
    for (const char* key : kelo::kKnownPortKeys) std::cout << key << ": " << ports.GetPort(key) << "\n";
}

}  // namespace

void addPortsCommand(CLI::App& app) {
    CLI::App* ports = app.add_subcommand("ports", "Show or set the port configuration the library reads its ports from");
    // Exactly one of the subcommands must follow; `ports` alone is a parse error.
    ports->require_subcommand(1);

    CLI::App* set = ports->add_subcommand("set", "Set KEY=PORT members, keeping the other members the region holds");
    // The option keeps a reference to the vector, and the callback runs after this function has
    // returned. The shared pointer captured by value keeps the vector alive until then.
    auto assignments = std::make_shared<std::vector<std::string>>();
    set->add_option("assignments", *assignments, "KEY=PORT with a port 1 … 65535, e.g. ReceiveDataPort=9000")
        ->required()
        ->check(checkAssignment);
    set->callback([assignments] { setPorts(*assignments); });

    CLI::App* unset = ports->add_subcommand("unset", "Remove members, keeping the others");
    auto keys = std::make_shared<std::vector<std::string>>();
    unset->add_option("keys", *keys, "KEY, e.g. CustomMsgSocketPort")->required()->check(checkKey);
    unset->callback([keys] { unsetPorts(*keys); });

    CLI::App* show = ports->add_subcommand("show", "Print the region's length, JSON text and the known ports");
    show->callback(showPorts);
}

}  // namespace kelodev
