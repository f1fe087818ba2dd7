// kelodev settings list | get KEY | set KEY VALUE: keloConfig.json through
// the library's configuration (SetConfig_* to write, as a host would), each
// value checked first by the code of the library that reads it.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include <kelo/kelodevice.h>
#include <nlohmann/json.hpp>

#include "base/kelo_config.h"
#include "commands.h"
#include "live_command.h"
#include "platform/datagram_socket.h"
#include "validators.h"
#include "wire/frame_key.h"

namespace kelodev {
namespace {
using nlohmann::json;
namespace key = kelo::configkey;

enum class Kind { Bool, Int, Double, String };

struct Known {
    Kind kind;
    const char* absent;  // what the library does without it
};

const std::map<std::string, Known> kKnown{
    {key::kCellingMode, {Kind::Bool, "false"}},
    {key::kDebugApp, {Kind::Bool, "false"}},
    {key::kLogPackLost, {Kind::Bool, "false"}},
    {key::kPermitHttp, {Kind::Bool, "false"}},
    {key::kConsoleOutput, {Kind::Bool, "on"}},
    {key::kFrameKey, {Kind::String, "the all-zero key"}},
    {key::kZmqBindAddress, {Kind::String, "127.0.0.1"}},
    {key::kHmdLibraryPath, {Kind::String, "the places below the program's folder"}},
    {key::kUdpPeerAddress, {Kind::String, "any sender"}},
    {key::kHeadsetWindowWaitMs, {Kind::Int, "120000"}},
};

// A key the library does not know takes its type from its first letter, as
// every key of the file does (b, i, d, s).
std::optional<Kind> kindOf(const std::string& name) {
    if (const auto known = kKnown.find(name); known != kKnown.end()) return known->second.kind;
    if (name.size() < 2) return std::nullopt;
    switch (name[0]) {
        case 'b': return Kind::Bool;
        case 'i': return Kind::Int;
        case 'd': return Kind::Double;
        case 's': return Kind::String;
        default: return std::nullopt;
    }
}

[[noreturn]] void badValue(const std::string& name, const std::string& why) {
    throw CLI::ValidationError("settings set", name + ": " + why);
}

// The value as the library will hold it, or a usage error that says why not.
json checkedValue(const std::string& name, Kind kind, const std::string& text) {
    switch (kind) {
        case Kind::Bool:
            if (text == "true" || text == "on" || text == "1") return true;
            if (text == "false" || text == "off" || text == "0") return false;
            badValue(name, "expected true or false (on/off, 1/0), not " + text);
        case Kind::Int: {
            int value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (text.empty() || error != std::errc() || end != text.data() + text.size())
                badValue(name, numberError(text, NumberKind::Whole).empty()
                                   ? "must be a whole number that fits an int, not " + text
                                   : numberError(text, NumberKind::Whole));
            return value;
        }
        case Kind::Double: {
            const std::optional<double> value = finiteNumber(text);
            if (!value) badValue(name, numberError(text, NumberKind::Real));
            return *value;
        }
        case Kind::String: break;
    }
    if (name == key::kFrameKey && !kelo::parseFrameKey(text))
        badValue(name, "expected 32 hex digits (the value is not shown)");
    if (name == key::kUdpPeerAddress && !text.empty() && !kelo::platform::parseIpv4(text))
        badValue(name, "expected an IPv4 address, or \"\" for any sender, not " + text);
    if (!json(text).is_string()) badValue(name, "not valid UTF-8");
    return text;
}

// What a value shows as: the frame key never.
std::string shown(const std::string& name, const json& value) {
    if (name == key::kFrameKey) return value.is_string() ? "(set, not shown)" : "(set, not text: the all-zero key)";
    return value.is_string() ? value.get<std::string>() : value.dump();
}

void store(const std::string& name, Kind kind, const json& value) {
    switch (kind) {
        case Kind::Bool: SetConfig_Bool(name.c_str(), value.get<bool>()); break;
        case Kind::Int: SetConfig_Int(name.c_str(), value.get<int>()); break;
        case Kind::Double: SetConfig_Double(name.c_str(), value.get<double>()); break;
        case Kind::String: SetConfig_String(name.c_str(), value.get<std::string>().c_str()); break;
    }
}

void list() {
    kelo::KeloConfig& config = kelo::KeloConfig::instance();
    const json values = config.values();
    std::printf("%s\n", config.path().empty() ? "(no place for keloConfig.json: in memory only)" : config.path().c_str());
    for (const auto& [name, value] : values.items()) std::printf("  %-22s %s\n", name.c_str(), shown(name, value).c_str());
    for (const auto& [name, known] : kKnown)
        if (!values.contains(name)) std::printf("  %-22s (not set: %s)\n", name.c_str(), known.absent);
}

void get(const std::string& name) {
    const json values = kelo::KeloConfig::instance().values();
    if (!values.contains(name)) {
        const auto known = kKnown.find(name);
        fail(name + " is not set" + (known != kKnown.end() ? std::string(" (without it: ") + known->second.absent + ")" : ""));
    }
    std::printf("%s\n", shown(name, values[name]).c_str());
}

void set(const std::string& name, const std::string& text) {
    const std::optional<Kind> kind = kindOf(name);
    if (!kind)
        throw CLI::ValidationError("settings set", name + ": not a key of the library, and its first letter (b, i, d "
                                                   "or s) does not say its type");
    const json value = checkedValue(name, *kind, text);
    store(name, *kind, value);
    // The library drops a change when it cannot read the file again first.
    const json now = kelo::KeloConfig::instance().values();
    if (!now.contains(name) || now[name] != value)
        fail("the library did not take " + name + " (keloConfig.json could not be read again; devicelog.log says why)");
    std::printf("%s = %s\n", name.c_str(), shown(name, value).c_str());
}
}  // namespace

void addSettingsCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("settings", "show or change keloConfig.json through the library's configuration");
    cmd->require_subcommand(1);
    cmd->add_subcommand("list", "every key the file holds, and the library's keys it does not hold")->callback(list);
    static std::string getName, setName, setValue;
    auto* getCmd = cmd->add_subcommand("get", "print one key's value (the frame key is never shown)");
    getCmd->add_option("key", getName, "e.g. sZmqBindAddress")->required();
    getCmd->callback([] { get(getName); });
    auto* setCmd = cmd->add_subcommand(
        "set", "set one key with SetConfig_Bool/Int/Double/String, its value checked as the library reads it");
    setCmd->add_option("key", setName, "e.g. bConsoleOutput")->required();
    setCmd->add_option("value", setValue, "true/false, a number or text as the key takes it")->required();
    setCmd->callback([] { set(setName, setValue); });
}

}  // namespace kelodev
