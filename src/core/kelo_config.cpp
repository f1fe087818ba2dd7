#include "core/kelo_config.h"

namespace kelo {

KeloConfig& KeloConfig::instance() {
    static KeloConfig* config = new KeloConfig();
    return *config;
}

KeloConfig::KeloConfig()
    : m_Values({{"bCellingMode", false}, {"bDebugApp", false}, {"bLogPackLost", false}, {"bPermitHttp", true}}) {}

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
}
void KeloConfig::setValue(const std::string& key, const nlohmann::json& value) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Values[key] = value;
}
bool KeloConfig::load() { return false; }
void KeloConfig::save() {}
bool KeloConfig::loadLocked() { return false; }
void KeloConfig::saveLocked() {}
nlohmann::json KeloConfig::values() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Values;
}
std::string KeloConfig::serialize(const nlohmann::json& value) { return value.dump(); }

}  // namespace kelo
