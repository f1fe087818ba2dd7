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

// The kind picks both the check in checkedSettingValue and the SetConfig_ call in storeSetting, so
// a new kind needs a case in each of them, and a first letter in settingKind.
enum class SettingKind { Bool, Int, Double, String };

// The absent text is for printing only: list and get show it for a key that is not set, and
// nothing here applies it as a value.
struct LibrarySetting {
    SettingKind kind;
    const char* absent;  // what the library does without it
};

// A kind given here wins over the key's first letter. Being a std::map, it lists the unset keys in
// name order, whatever their order here.
const std::map<std::string, LibrarySetting> kLibrarySettings{
    {key::kCellingMode, {SettingKind::Bool, "false"}},
    {key::kDebugApp, {SettingKind::Bool, "false"}},
    {key::kLogPackLost, {SettingKind::Bool, "false"}},
    {key::kPermitHttp, {SettingKind::Bool, "false"}},
    {key::kConsoleOutput, {SettingKind::Bool, "on"}},
    {key::kFrameKey, {SettingKind::String, "the all-zero key"}},
    {key::kZmqBindAddress, {SettingKind::String, "127.0.0.1"}},
    {key::kHmdLibraryPath, {SettingKind::String, "the places below the program's folder"}},
    {key::kUdpPeerAddress, {SettingKind::String, "any sender"}},
    {key::kHeadsetWindowWaitMs, {SettingKind::Int, "120000"}},
};

// A key the library does not know takes its type from its first letter, as
// every key of the file does (b, i, d, s).
std::optional<SettingKind> settingKind(const std::string& name) {
    // The known keys come first, so the first-letter rule below decides for no key of the table.
    if (const auto known = kLibrarySettings.find(name); known != kLibrarySettings.end()) return known->second.kind;
    // A lone letter is a type without a name: "b" is refused, "bX" is a Bool. The test also keeps
    // name[0] off an empty name.
    if (name.size() < 2) return std::nullopt;
    switch (name[0]) {
        case 'b': return SettingKind::Bool;
        case 'i': return SettingKind::Int;
        case 'd': return SettingKind::Double;
        case 's': return SettingKind::String;
        default: return std::nullopt;
    }
}

// It throws and never returns, which is why the cases of checkedSettingValue can end in a call to
// it without falling into the next case.
[[noreturn]] void badSettingValue(const std::string& name, const std::string& why) {
    throw CLI::ValidationError("settings set", name + ": " + why);
}

// The value as the library will hold it, or a usage error that says why not.
json checkedSettingValue(const std::string& name, SettingKind kind, const std::string& text) {
    // Bool, Int and Double return or throw inside the switch. A String leaves it for the checks
    // below, which go by the key's name.
    switch (kind) {
        case SettingKind::Bool:
            // The words are compared exactly, so "True" or "ON" is refused.
            if (text == "true" || text == "on" || text == "1") return true;
            if (text == "false" || text == "off" || text == "0") return false;
            badSettingValue(name, "expected true or false (on/off, 1/0), not " + text);
        case SettingKind::Int: {
            int value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            // from_chars stops at the first character it cannot use, so "12abc" gives 12 with end
            // short of the text's end. "3000000000" is all digits but sets an out-of-range error;
            // when numberError finds nothing wrong with the text, the message speaks of the int
            // range instead.
            if (text.empty() || error != std::errc() || end != text.data() + text.size())
                badSettingValue(name, numberError(text, NumberKind::Whole).empty()
                                   ? "must be a whole number that fits an int, not " + text
                                   : numberError(text, NumberKind::Whole));
            return value;
        }
        case SettingKind::Double: {
            const std::optional<double> value = finiteNumber(text);
            if (!value) badSettingValue(name, numberError(text, NumberKind::Real));
            return *value;
        }
        case SettingKind::String: break;
    }
    // The parsed key is used for the test alone: the setting keeps the text as it was typed.
    if (name == key::kFrameKey && !kelo::parseFrameKey(text))
        badSettingValue(name, "expected 32 hex digits (the value is not shown)");
    // An empty text skips the address check, because it stands for any sender.
    if (name == key::kUdpPeerAddress && !text.empty() && !kelo::platform::parseIpv4(text))
        badSettingValue(name, "expected an IPv4 address, or \"\" for any sender, not " + text);
    if (!json(text).is_string()) badSettingValue(name, "not valid UTF-8");
    return text;
}

// What a value shows as: the frame key never.
std::string shownValue(const std::string& name, const json& value) {
    // This test must come before the general line below: list, get and set all print through here,
    // and the next line would show the key's text.
    if (name == key::kFrameKey) return value.is_string() ? "(set, not shown)" : "(set, not text: the all-zero key)";
    // A string prints without JSON quotes. Everything else prints as JSON, for example true or
    // 120000, and so does an array or object somebody put in the file by hand.
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// The value must have the JSON type of its kind, or get throws. checkedSettingValue builds it from
// the same kind. Nothing is reported from here; setSetting finds out by reading the key back.
void storeSetting(const std::string& name, SettingKind kind, const json& value) {
    switch (kind) {
        case SettingKind::Bool: SetConfig_Bool(name.c_str(), value.get<bool>()); break;
        case SettingKind::Int: SetConfig_Int(name.c_str(), value.get<int>()); break;
        case SettingKind::Double: SetConfig_Double(name.c_str(), value.get<double>()); break;
        case SettingKind::String: SetConfig_String(name.c_str(), value.get<std::string>().c_str()); break;
    }
}

void listSettings() {
    kelo::KeloConfig& config = kelo::KeloConfig::instance();
    // One copy serves both loops, so a key lands either among the held ones or among the unset
    // ones, not in both.
    const json values = config.values();
    std::printf("%s\n", config.path().empty() ? "(no place for keloConfig.json: in memory only)" : config.path().c_str());
    for (const auto& [name, value] : values.items()) std::printf("  %-22s %s\n", name.c_str(), shownValue(name, value).c_str());
    for (const auto& [name, known] : kLibrarySettings)
        if (!values.contains(name)) std::printf("  %-22s (not set: %s)\n", name.c_str(), known.absent);
}

void getSetting(const std::string& name) {
    const json values = kelo::KeloConfig::instance().values();
    // Control must not get past this block without the key: operator[] on a const json requires
    // that the key exists.
    if (!values.contains(name)) {
        const auto known = kLibrarySettings.find(name);
        fail(name + " is not set" + (known != kLibrarySettings.end() ? std::string(" (without it: ") + known->second.absent + ")" : ""));
    }
    std::printf("%s\n", shownValue(name, values[name]).c_str());
}

void setSetting(const std::string& name, const std::string& text) {
    const std::optional<SettingKind> kind = settingKind(name);
    if (!kind)
        throw CLI::ValidationError("settings set", name + ": not a key of the library, and its first letter (b, i, d "
                                                   "or s) does not say its type");
    // The check throws on a bad value, so a refused one never reaches storeSetting and the
    // configuration stays as it was.
    const json value = checkedSettingValue(name, *kind, text);
    storeSetting(name, *kind, value);
    // The library drops a change when it cannot read the file again first.
    const json now = kelo::KeloConfig::instance().values();
    // The comparison goes by content, and JSON numbers of equal value match even if one is held as
    // an integer and the other as a floating-point number. An old value still in place counts as a
    // failure.
    if (!now.contains(name) || now[name] != value)
        fail("the library did not take " + name + " (keloConfig.json could not be read again; devicelog.log says why)");
    std::printf("%s = %s\n", name.c_str(), shownValue(name, value).c_str());
}
}  // namespace

void addSettingsCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("settings", "show or change keloConfig.json through the library's configuration");
    // Exactly one of list, get and set must follow; "settings" alone is a usage error.
    cmd->require_subcommand(1);
    cmd->add_subcommand("list", "every key the file holds, and the library's keys it does not hold")->callback(listSettings);
    // CLI11 keeps references to these strings and fills them while it parses, after this function
    // has returned. Static storage keeps them alive, and lets the callbacks use them without a
    // capture.
    static std::string getName, setName, setValue;
    auto* getCmd = cmd->add_subcommand("get", "print one key's value (the frame key is never shown)");
    getCmd->add_option("key", getName, "e.g. sZmqBindAddress")->required();
    getCmd->callback([] { getSetting(getName); });
    auto* setCmd = cmd->add_subcommand(
        "set", "set one key with SetConfig_Bool/Int/Double/String, its value checked as the library reads it");
    setCmd->add_option("key", setName, "e.g. bConsoleOutput")->required();
    // The value is taken as plain text here, since its type depends on the key, which setSetting
    // looks up once both are known.
    setCmd->add_option("value", setValue, "true/false, a number or text as the key takes it")->required();
    setCmd->callback([] { setSetting(setName, setValue); });
}

}  // namespace kelodev
