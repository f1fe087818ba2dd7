#pragma once
// The shared switch file keloConfig.json: one in-memory copy per process,
// written back in json11's compact form whenever a key is set.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelo {

// Keys of the file. The four switches every file carries:
namespace configkey {
inline constexpr const char* kCellingMode = "bCellingMode";
inline constexpr const char* kDebugApp = "bDebugApp";
inline constexpr const char* kLogPackLost = "bLogPackLost";
inline constexpr const char* kPermitHttp = "bPermitHttp";
// Settings without a default, set through the generic configuration exports:
// the 128-bit frame cipher key as 32 hex digits (never log or print it),
inline constexpr const char* kFrameKey = "sFrameKey";
// the address the ZeroMQ sockets bind to (local only when missing),
inline constexpr const char* kZmqBindAddress = "sZmqBindAddress";
// an explicit path of the headset maker's library,
inline constexpr const char* kHmdLibraryPath = "sHmdLibraryPath";
// and the only IPv4 address whose datagrams the UDP receiver takes and
// answers (any sender when missing or empty).
inline constexpr const char* kUdpPeerAddress = "sUdpPeerAddress";
// An integer setting the file need not carry: how long CheckAndClickCompositor
// looks for the "Headset Window" window, in milliseconds (missing: 120000;
// negative: without limit).
inline constexpr const char* kHeadsetWindowWaitMs = "iHeadsetWindowWaitMs";
// A switch the file need not carry, on unless it holds false: the library's
// own lines on standard output (off for a host that owns its standard output).
inline constexpr const char* kConsoleOutput = "bConsoleOutput";
}  // namespace configkey

// Where the file lives and how it is read and written; the platform layer
// supplies the one the process uses.
class IConfigFile {
public:
    virtual ~IConfigFile() = default;
    // Empty when there is no place for the file: the values live in memory only.
    virtual const std::string& path() const = 0;
    // The whole text; nullopt when the file cannot be opened.
    virtual std::optional<std::string> read() = 0;
    // Replaces the file's content; failures are silent.
    virtual void write(std::string_view text) = 0;
};

class KeloConfig {
public:
    // Created on first use, never destroyed. Defined by the platform layer,
    // which builds the object over the user's configuration file.
    static KeloConfig& instance();
    // That object once it is built, else null (and never builds it).
    static KeloConfig* existing();

    // A configuration over the given file: loads it, and writes the defaults
    // when it is missing or damaged. Never throws: whatever goes wrong while
    // reading leaves the defaults, so the file is read once at construction
    // (and again only by setValue).
    explicit KeloConfig(std::unique_ptr<IConfigFile> file);

    // A missing key or a value that is not a boolean reads false. Never throws.
    bool readBool(const std::string& key) const;
    // String setting (for "sFrameKey", "sZmqBindAddress", "sHmdLibraryPath",
    // "sUdpPeerAddress");
    // nullopt when missing or not a string.
    std::optional<std::string> readString(const std::string& key) const;
    // "bConsoleOutput" as last loaded or set; an atomic read, for every
    // printed line.
    bool consoleOutput() const { return m_ConsoleOutput.load(std::memory_order_relaxed); }

    // Fixed setters of the device context: set in memory and save, no re-read.
    void setBool(const std::string& key, bool value);
    // Generic setter behind SetConfig_*: re-read, then set and save; dropped
    // when the re-read fails.
    void setValue(const std::string& key, const nlohmann::json& value);

    bool load();
    void save();

    const std::string& path() const { return m_File->path(); }
    nlohmann::json values() const;

    // The file's compact text for a JSON value, as json11 writes it.
    static std::string serialize(const nlohmann::json& value);

private:
    // instance() announces the object it built, for existing().
    static void announceBuilt(KeloConfig& built);

    // What one reading of the file found; readLocked prints nothing.
    enum class Reading { eAdopted, eCannotOpen, eRejected };
    Reading readLocked();
    bool loadLocked();
    void saveLocked();
    // After every change of m_Values.
    void valuesChanged();
    // The path is printed, never the content: the file may hold the frame key.
    void reportCannotOpen(std::string_view consequence) const;

    mutable std::mutex m_Mutex;
    std::unique_ptr<IConfigFile> m_File;
    nlohmann::json m_Values;
    std::atomic<bool> m_ConsoleOutput{true};
};

}  // namespace kelo
