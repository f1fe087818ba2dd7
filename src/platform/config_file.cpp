// The process's configuration lives in the user's configuration folder.
#include "base/kelo_config.h"

#include "base/process_lifetime.h"
#include "platform/paths.h"
#include "platform/private_file.h"

namespace kelo {
namespace {
constexpr const char* kFolderName = "KeloSDK";
constexpr const char* kFileName = "keloConfig.json";
// Far above any real file; a larger one is taken as unreadable.
constexpr size_t kMaxConfigBytes = 1 << 20;

class UserConfigFile final : public IConfigFile {
public:
    UserConfigFile() {
        std::string folder = platform::EnsureAppDataFolder(kFolderName, platform::AppData::Config);
        // Without a home folder there is no place for the file: the switches
        // then live in memory only instead of landing in the filesystem root.
        if (!folder.empty()) m_Path = platform::joinPath(folder, kFileName);
    }
    const std::string& path() const override { return m_Path; }
    std::optional<std::string> read() override {
        platform::FileText file = platform::readRegularFile(m_Path, kMaxConfigBytes);
        if (!file.ok()) return std::nullopt;
        return std::move(file.text);
    }
    // The file may hold the frame cipher key: readable by its owner only.
    void write(std::string_view text) override { platform::writePrivateFile(m_Path, text); }

private:
    std::string m_Path;
};
}  // namespace

KeloConfig& KeloConfig::instance() {
    return processLifetime<KeloConfig>([] {
        auto* config = new KeloConfig(std::make_unique<UserConfigFile>());
        announceBuilt(*config);
        return config;
    });
}

}  // namespace kelo
