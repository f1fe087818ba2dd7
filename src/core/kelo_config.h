#pragma once
// The shared switch file keloConfig.json: one in-memory copy per process,
// written back in json11's compact form whenever a key is set.
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kelo {

class KeloConfig {
public:
    // Created on first use, never destroyed.
    static KeloConfig& instance();

    // A missing key or a value that is not a boolean reads false. Never throws.
    bool readBool(const std::string& key) const;
    // String setting (for "sFrameKey", "sZmqBindAddress", "sHmdLibraryPath");
    // nullopt when missing or not a string.
    std::optional<std::string> readString(const std::string& key) const;

    // Fixed setters of the device context: set in memory and save, no re-read.
    void setBool(const std::string& key, bool value);
    // Generic setter behind SetConfig_*: re-read, then set and save; dropped
    // when the re-read fails.
    void setValue(const std::string& key, const nlohmann::json& value);

    bool load();
    void save();

    const std::string& path() const { return m_Path; }
    nlohmann::json values() const;

    // The file's compact text for a JSON value, as json11 writes it.
    static std::string serialize(const nlohmann::json& value);

private:
    KeloConfig();
    bool loadLocked();
    void saveLocked();

    mutable std::mutex m_Mutex;
    std::string m_Path;
    nlohmann::json m_Values;
};

}  // namespace kelo
