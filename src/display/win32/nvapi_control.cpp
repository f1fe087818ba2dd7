/*
 * Opens a driver settings session on the base profile and reads and writes single settings through
 * it. Opening goes in a fixed order: resolve the functions, initialise, create the session, load
 * the settings, find the profile; a failure undoes the steps already taken. Setters change only
 * the session until preferMaximumPerformance saves it, so that call has to come last.
 */
#include "display/win32/nvapi_control.h"

#include <cstring>

namespace kelo::display {
namespace {

constexpr const char* kLibrary = "nvapi64.dll";
// NvAPI's one export; every other function is asked for by its id.
constexpr const char* kQueryInterface = "nvapi_QueryInterface";
// The id lookup returns an untyped pointer, so the type of the field passed in decides the
// signature; the Functions declarations must match the driver's.
template <typename Function>
bool resolve(NvApiControl::QueryInterface query, nvapi::FunctionId id, Function& function) {
    function = reinterpret_cast<Function>(query(static_cast<uint32_t>(id)));
    return function != nullptr;
}

// A zeroed record of the given setting, with its version.
nvapi::Setting settingRecord(uint32_t id) {
    nvapi::Setting setting;
    // Every byte, the unions' unused ones too.
    std::memset(&setting, 0, sizeof setting);
    // The version carries the record's size in its low half: 0x3020 bytes with version 1 above
    // gives 0x13020.
    setting.version = nvapi::kSettingVersion;
    setting.settingId = id;
    return setting;
}

}  // namespace

std::unique_ptr<NvApiControl> NvApiControl::open() {
    std::string error;
    std::unique_ptr<platform::DynamicLibrary> library = platform::DynamicLibrary::openSystem(kLibrary, error);
    if (!library) return nullptr;
    const auto query = reinterpret_cast<QueryInterface>(library->symbol(kQueryInterface));
    return query ? open(query, std::move(library)) : nullptr;
}

std::unique_ptr<NvApiControl> NvApiControl::open(QueryInterface query,
                                                 std::unique_ptr<platform::DynamicLibrary> library) {
    Functions nv;
    using nvapi::FunctionId;
    const bool resolved =
        resolve(query, FunctionId::Initialize, nv.initialize) && resolve(query, FunctionId::CreateSession, nv.createSession) &&
        resolve(query, FunctionId::DestroySession, nv.destroySession) &&
        resolve(query, FunctionId::LoadSettings, nv.loadSettings) &&
        resolve(query, FunctionId::SaveSettings, nv.saveSettings) &&
        resolve(query, FunctionId::GetBaseProfile, nv.getBaseProfile) &&
        resolve(query, FunctionId::GetSetting, nv.getSetting) && resolve(query, FunctionId::SetSetting, nv.setSetting);
    // The chain stops at the first missing function, before initialize has run, so there is
    // nothing to undo yet.
    if (!resolved || nv.initialize() != nvapi::kOk) return nullptr;
    // Without it NvAPI stays initialised until the process ends.
    resolve(query, FunctionId::Unload, nv.unload);
    void* session = nullptr;
    void* profile = nullptr;
    if (nv.createSession(&session) != nvapi::kOk) {
        if (nv.unload) nv.unload();
        return nullptr;
    }
    // The settings are loaded before the base profile is asked for, and from here on a failure
    // must also destroy the session, ahead of the unload.
    if (nv.loadSettings(session) != nvapi::kOk || nv.getBaseProfile(session, &profile) != nvapi::kOk) {
        nv.destroySession(session);
        if (nv.unload) nv.unload();
        return nullptr;
    }
    return std::unique_ptr<NvApiControl>(new NvApiControl(std::move(library), nv, session, profile));
}

NvApiControl::NvApiControl(std::unique_ptr<platform::DynamicLibrary> library, const Functions& functions,
                           void* session, void* profile)
    : m_Library(std::move(library)), m_Nv(functions), m_Session(session), m_Profile(profile) {}

// The body runs before the members are destroyed, so the library is still held while these two
// calls go into it.
NvApiControl::~NvApiControl() {
    m_Nv.destroySession(m_Session);
    if (m_Nv.unload) m_Nv.unload();
}

std::string NvApiControl::version() { return std::to_string(nvapi::kSettingVersion); }

std::optional<int> NvApiControl::syncToVBlank() {
    nvapi::Setting setting = settingRecord(nvapi::kVSyncModeId);
    // Any failing status gives an empty result, which SetNvidiaVSynvImp logs as -1 with the value
    // 0.
    if (m_Nv.getSetting(m_Session, m_Profile, nvapi::kVSyncModeId, &setting) != nvapi::kOk) return std::nullopt;
    return static_cast<int>(setting.u32CurrentValue);
}

// Changes the open session only. The zeroed record leaves settingType at 0, which marks a 32-bit
// value, so u32CurrentValue is the union member that counts.
bool NvApiControl::setValue(uint32_t id, uint32_t value) {
    nvapi::Setting setting = settingRecord(id);
    setting.u32CurrentValue = value;
    return m_Nv.setSetting(m_Session, m_Profile, &setting) == nvapi::kOk;
}

// Both modes are below 0x80000000, so they stay positive as int and convert back to uint32_t
// unchanged in setSyncToVBlank.
int NvApiControl::syncToVBlankValue(bool on) const {
    return static_cast<int>(on ? nvapi::kVSyncForceOn : nvapi::kVSyncForceOff);
}

bool NvApiControl::setSyncToVBlank(bool on) { return setValue(nvapi::kVSyncModeId, uint32_t(syncToVBlankValue(on))); }

// When the preference is refused, the save is skipped too, and an earlier vertical-sync change
// stays unsaved.
bool NvApiControl::preferMaximumPerformance() {
    // The driver keeps a session's changes only once they are saved.
    return setValue(nvapi::kPreferredPStateId, nvapi::kPreferMaximumPerformance) &&
           m_Nv.saveSettings(m_Session) == nvapi::kOk;
}

}  // namespace kelo::display
