#include "core/kelo_config.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <string_view>
#include <unistd.h>

#include "core/json11_reader.h"
#include "core/json11_writer.h"
#include "platform/paths.h"

namespace kelo {
namespace {
constexpr const char* kFolderName = "KeloSDK";
constexpr const char* kFileName = "keloConfig.json";
// The file may hold the frame cipher key: readable by its owner only.
constexpr mode_t kFileMode = 0600;
constexpr size_t kReadChunk = 4096;

nlohmann::json defaults() {
    return nlohmann::json::object({{configkey::kCellingMode, false},
                                   {configkey::kDebugApp, false},
                                   {configkey::kLogPackLost, false},
                                   {configkey::kPermitHttp, true}});
}

size_t memberCount(const nlohmann::json& value) { return value.is_object() ? value.size() : 0; }

// The path is printed, never the content: the file may hold the frame key.
void reportCannotOpen(const std::string& path) {
    std::string line = "Can not open: " + path + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

bool readWholeFile(const std::string& path, std::string& text) {
    if (path.empty()) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[kReadChunk];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    return true;
}

void writeWholeFile(const std::string& path, std::string_view text) {
    if (path.empty()) return;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    // The file may hold the frame key: one made readable by others earlier
    // (an older version, a copy) is made private again on the next save.
    if (fd >= 0) ::fchmod(fd, kFileMode);
    if (fd < 0) return;
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.remove_prefix(size_t(n));
    }
    ::close(fd);
}

std::string configFilePath() {
    std::string folder = platform::EnsureAppDataFolder(kFolderName, platform::AppData::Config);
    // Without a home folder there is no place for the file: the switches then
    // live in memory only instead of landing in the filesystem root.
    return folder.empty() ? std::string() : folder + "/" + kFileName;
}
}  // namespace

KeloConfig& KeloConfig::instance() {
    // Leaked on purpose: library threads read switches while the process exits.
    static KeloConfig* config = new KeloConfig();
    return *config;
}

KeloConfig::KeloConfig() : m_Path(configFilePath()), m_Values(defaults()) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A missing, unreadable, unparsable or too small file gets the defaults.
    if (!loadLocked()) saveLocked();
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
    saveLocked();
}

void KeloConfig::setValue(const std::string& key, const nlohmann::json& value) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Another program may have changed the file since: merge into its content,
    // and drop the value when the file cannot be taken over.
    if (!loadLocked()) return;
    m_Values[key] = value;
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

bool KeloConfig::loadLocked() {
    std::string text;
    if (!readWholeFile(m_Path, text)) {
        reportCannotOpen(m_Path);
        return false;
    }
    auto parsed = json11::parse(text);
    if (!parsed) return false;
    // A file with fewer members than the copy is taken as damaged.
    if (memberCount(*parsed) < memberCount(m_Values)) return false;
    m_Values = std::move(*parsed);
    return true;
}

void KeloConfig::saveLocked() { writeWholeFile(m_Path, json11::dump(m_Values)); }

nlohmann::json KeloConfig::values() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Values;
}

std::string KeloConfig::serialize(const nlohmann::json& value) { return json11::dump(value); }

}  // namespace kelo
