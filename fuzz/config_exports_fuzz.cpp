// The SetConfig_* exports with any key and any value against the process's
// real keloConfig.json (in the target's own folder), with the device context
// built so that a context follows each change, and now and then another
// program replacing the file with any text. Whenever the library has written
// the file, it parses and keeps every key set since, with the value last set
// (as the writer puts it: null for a number that is not finite); a set the
// library drops leaves the other program's file as it was, and over its own
// file it drops none.
//
// Input: operations one after the other, each a byte that picks it, a key
// and a value (config_input.h).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "base/json11_reader.h"
#include "base/kelo_config.h"
#include "config_input.h"
#include "fuzz_support.h"
#include "kelo/kelodevice.h"
#include "platform/private_file.h"

using namespace kelo::fuzz;

namespace {
constexpr size_t kMaxFileBytes = 1 << 20;

std::optional<std::string> fileText() {
    const kelo::platform::FileText file = kelo::platform::readRegularFile(kelo::KeloConfig::instance().path(), kMaxFileBytes);
    if (!file.ok()) return std::nullopt;
    return file.text;
}

// What the writer makes of a value that was set.
nlohmann::json asWritten(const nlohmann::json& value) {
    if (value.is_number_float() && !std::isfinite(value.get<double>())) return nullptr;
    return value;
}

bool holds(const nlohmann::json& file, const std::string& key, const nlohmann::json& value) {
    const auto it = file.find(key);
    return it != file.end() && *it == asWritten(value);
}

void apply(const ConfigOperation& op) {
    switch (op.kind) {
        case ConfigOperation::Bool: SetConfig_Bool(op.key.c_str(), op.value.get<bool>()); break;
        case ConfigOperation::Int: SetConfig_Int(op.key.c_str(), op.value.get<int>()); break;
        case ConfigOperation::Double: SetConfig_Double(op.key.c_str(), op.value.get<double>()); break;
        case ConfigOperation::String:
            SetConfig_String(op.key.c_str(), op.value.get<std::string>().c_str());
            break;
        case ConfigOperation::Replace: break;
    }
}

// The keys set since the library last took the file over, with their values.
class Expectation {
public:
    void replaced() {
        m_Own = false;
        m_Keys.clear();
    }

    void check(const ConfigOperation& op, const std::optional<std::string>& before,
               const std::optional<std::string>& after) {
        // Over another program's file an unchanged file is a dropped set
        // (or the same text written once more): nothing is known then.
        if (!m_Own && after == before) return;
        // The library wrote the file: it parses and keeps every key set since.
        const std::optional<nlohmann::json> parsed = after ? kelo::json11::parse(*after) : std::nullopt;
        if (!parsed || !parsed->is_object() || !holds(*parsed, op.key, op.value)) std::abort();
        m_Own = true;
        m_Keys[op.key] = op.value;
        for (const auto& [key, value] : m_Keys)
            if (!holds(*parsed, key, value)) std::abort();
    }

private:
    bool m_Own = true;
    std::map<std::string, nlohmann::json> m_Keys;
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    prepareFuzzerProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The context exists, so that each set reaches SettingChanged. It is
    // built here rather than at initialisation: its crash handler then hands
    // a fault on to libFuzzer's, which is installed in between and would
    // otherwise leave the library's in place and never save the input.
    static IKeloContext* const context = CreatKeloContext();
    if (!context) std::abort();
    // Each input starts from the library's own file.
    kelo::KeloConfig::instance().save();
    Expectation expected;
    ConfigInputReader reader{{data, size}};
    ConfigOperation op;
    while (reader.next(op)) {
        if (op.kind == ConfigOperation::Replace) {
            const std::string& text = op.value.get_ref<const std::string&>();
            if (!kelo::platform::writePrivateFile(kelo::KeloConfig::instance().path(), text)) std::abort();
            expected.replaced();
            continue;
        }
        const std::optional<std::string> before = fileText();
        apply(op);
        expected.check(op, before, fileText());
    }
    return 0;
}
