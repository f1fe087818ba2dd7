#pragma once
// The NVIDIA driver's settings through NvAPI, loaded at run time from the
// driver's nvapi64.dll in the system folder: one settings session on the
// base profile (every application), opened with the object and saved by
// preferMaximumPerformance, the last change the helper makes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "display/display_backend.h"
#include "display/win32/nvapi_settings.h"
#include "platform/dynamic_library.h"

namespace kelo::display {

class NvApiControl final : public INvControl {
public:
    // Null when there is no nvapi64.dll (no NVIDIA driver), it lacks one of
    // the functions, or initialising it, opening the session, loading the
    // settings or finding the base profile fails.
    static std::unique_ptr<NvApiControl> open();
    // The same over the functions query hands out by their ids; library (may
    // be null) is held until the object goes.
    using QueryInterface = void* (*)(uint32_t id);
    static std::unique_ptr<NvApiControl> open(QueryInterface query, std::unique_ptr<platform::DynamicLibrary> library);
    // Ends the session and lets NvAPI go.
    ~NvApiControl() override;
    NvApiControl(const NvApiControl&) = delete;
    NvApiControl& operator=(const NvApiControl&) = delete;

    // The setting record's version, the one the driver is spoken to with.
    std::string version() override;
    // The vertical-sync mode as the base profile has it.
    std::optional<int> syncToVBlank() override;
    // Forces vertical sync on or off.
    bool setSyncToVBlank(bool on) override;
    // The forced-on or forced-off mode.
    int syncToVBlankValue(bool on) const override;
    // Prefers maximum performance, then saves the session's settings, the
    // vertical-sync mode with them.
    bool preferMaximumPerformance() override;

    struct Functions {
        nvapi::Status (*initialize)() = nullptr;
        nvapi::Status (*unload)() = nullptr;
        nvapi::Status (*createSession)(void** session) = nullptr;
        nvapi::Status (*destroySession)(void* session) = nullptr;
        nvapi::Status (*loadSettings)(void* session) = nullptr;
        nvapi::Status (*saveSettings)(void* session) = nullptr;
        nvapi::Status (*getBaseProfile)(void* session, void** profile) = nullptr;
        nvapi::Status (*getSetting)(void* session, void* profile, uint32_t id, nvapi::Setting* setting) = nullptr;
        nvapi::Status (*setSetting)(void* session, void* profile, nvapi::Setting* setting) = nullptr;
    };

private:
    NvApiControl(std::unique_ptr<platform::DynamicLibrary> library, const Functions& functions, void* session,
                 void* profile);
    bool setValue(uint32_t id, uint32_t value);

    // Declared first: released after the session.
    std::unique_ptr<platform::DynamicLibrary> m_Library;
    const Functions m_Nv;
    void* const m_Session;
    void* const m_Profile;
};

}  // namespace kelo::display
