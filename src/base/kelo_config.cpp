#include "base/kelo_config.h"

#include "base/console_output.h"
#include "base/json11_reader.h"
#include "base/json11_writer.h"
#include "base/logging.h"

namespace kelo {
namespace {
nlohmann::json defaults() {
    return nlohmann::json::object({{configkey::kCellingMode, false},
                                   {configkey::kDebugApp, false},
                                   {configkey::kLogPackLost, false},
                                   {configkey::kPermitHttp, true}});
}

size_t memberCount(const nlohmann::json& value) { return value.is_object() ? value.size() : 0; }

// A missing file is what every first run meets: the line after "Can not
// open" says that nothing is wrong.
constexpr std::string_view kDefaultsUsed = "Using the default settings\n";

// Published once the process's object is built, for callers that must not build it.
std::atomic<KeloConfig*> gBuilt{nullptr};
}  // namespace

KeloConfig* KeloConfig::existing() { return gBuilt.load(std::memory_order_acquire); }

void KeloConfig::announceBuilt(KeloConfig& built) { gBuilt.store(&built, std::memory_order_release); }

KeloConfig::KeloConfig(std::unique_ptr<IConfigFile> file) : m_File(std::move(file)), m_Values(defaults()) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A missing, unreadable, unparsable or too small file gets the defaults.
    // Nothing may leave the constructor: the process-wide object would then
    // be built again, and the file read again, at every later use.
    Reading reading = Reading::eRejected;
    try {
        reading = readLocked();
    } catch (const std::exception& e) {
        KLOG_WARN("{} could not be read: {}; the defaults are used", m_File->path(), e.what());
    }
    if (reading == Reading::eAdopted) return;
    if (reading == Reading::eCannotOpen) reportCannotOpen(kDefaultsUsed);
    try {
        saveLocked();
    } catch (const std::exception& e) {
        KLOG_WARN("{} could not be written: {}", m_File->path(), e.what());
    }
}

bool KeloConfig::readBool(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Values.find(key);
    return it != m_Values.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> KeloConfig::readString(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Values.find(key);
    if (it == m_Values.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void KeloConfig::setBool(const std::string& key, bool value) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Values[key] = value;
    valuesChanged();
    saveLocked();
}

void KeloConfig::setValue(const std::string& key, const nlohmann::json& value) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Another program may have changed the file since: merge into its content,
    // and drop the value when the file cannot be taken over.
    if (!loadLocked()) return;
    m_Values[key] = value;
    valuesChanged();
    saveLocked();
}

bool KeloConfig::load() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return loadLocked();
}

void KeloConfig::save() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    saveLocked();
}

KeloConfig::Reading KeloConfig::readLocked() {
    std::optional<std::string> text = m_File->read();
    if (!text) return Reading::eCannotOpen;
    auto parsed = json11::parse(*text);
    if (!parsed) return Reading::eRejected;
    // A file with fewer members than the copy is taken as damaged.
    if (memberCount(*parsed) < memberCount(m_Values)) return Reading::eRejected;
    m_Values = std::move(*parsed);
    valuesChanged();
    return Reading::eAdopted;
}

bool KeloConfig::loadLocked() {
    const Reading reading = readLocked();
    if (reading == Reading::eCannotOpen) reportCannotOpen({});
    return reading == Reading::eAdopted;
}

void KeloConfig::saveLocked() { m_File->write(json11::dump(m_Values)); }

void KeloConfig::valuesChanged() {
    auto it = m_Values.find(configkey::kConsoleOutput);
    const bool off = it != m_Values.end() && it->is_boolean() && !it->get<bool>();
    m_ConsoleOutput.store(!off, std::memory_order_relaxed);
}

void KeloConfig::reportCannotOpen(std::string_view consequence) const {
    if (!consoleOutput()) return;
    std::string text = "Can not open: " + m_File->path() + "\n";
    text += consequence;
    writeStandardOutput(text);
}

nlohmann::json KeloConfig::values() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Values;
}

std::string KeloConfig::serialize(const nlohmann::json& value) { return json11::dump(value); }

}  // namespace kelo
