// The exported C entry points: each fetches the context and forwards, inside
// a guard that keeps every exception on this side of the interface.
#include <atomic>
#include <exception>
#include <mutex>

#include "wire/device_names.h"
#include "base/export_guard.h"
#include "base/kelo_config.h"
#include "base/process_lifetime.h"
#include "core/guarded_context.h"
#include "core/kelo_event_listener.h"
#include "core/kelo_winform.h"
#include "base/logging.h"
#include "kelo/kelodevice.h"
#include "base/packed_record_access.h"

using kelo::KELO_WinForm;

namespace {
KELO_WinForm& context() { return *KELO_WinForm::getInstance(); }

// Handed out by CreatKeloContext; lives as long as the context it guards.
kelo::GuardedContext& guardedContext() {
    return kelo::processLifetime<kelo::GuardedContext>([] { return new kelo::GuardedContext(context()); });
}

// The one listener behind RegisterCallBack, created and installed on first use.
std::atomic<kelo::KeloEventListener*> gListener{nullptr};
// Serialises only the creation of the listener; later reads use the atomic pointer without
// locking.
std::mutex gListenerMutex;

kelo::KeloEventListener& listener() {
    // The quick path once the listener exists. The check is repeated under the lock because
    // another thread may have created it while this one waited.
    if (auto* existing = gListener.load()) return *existing;
    std::lock_guard<std::mutex> lock(gListenerMutex);
    if (auto* existing = gListener.load()) return *existing;
    auto* created = new kelo::KeloEventListener();
    context().SetDeviceEventListener(created);
    context().SetKeyEventListener(created);
    // Published last, so a thread on the quick path can only see a listener that is already
    // installed for both device and key events.
    gListener.store(created);
    return *created;
}

// Shared by the typed setters below, whose argument decides the JSON type stored. A null key is
// ignored.
void setConfig(const char* key, const nlohmann::json& value) {
    if (!key) return;
    // The configuration alone; a context that exists already follows the change.
    kelo::KeloConfig::instance().setValue(key, value);
    // Told after the value is stored, so the context can read the new one. Asking for an existing
    // instance lets a client configure the library before it opens anything, without this call
    // creating the context.
    if (KELO_WinForm* existing = KELO_WinForm::existingInstance()) existing->SettingChanged(key);
}
}  // namespace


extern "C" {

// The context is fetched inside the guarded expression, so an exception while fetching it also
// ends here and the caller gets null. In the other calls too, the guard's first argument is the
// answer given after an exception.
KELO_API IKeloContext* CreatKeloContext(void) {
    KELO_GUARD(static_cast<IKeloContext*>(nullptr), static_cast<IKeloContext*>(&guardedContext()));
}
// Needs no context: a client may ask before anything else exists.
KELO_API const char* KeloGetVersion(void) { return KELO_VERSION_STRING; }
KELO_API void OpenKeloDevice(void) { KELO_GUARD_VOID(context().openKeloDevice()); }
KELO_API void OpenKeloDeviceNoZMQ(void) { KELO_GUARD_VOID(context().openKeloDeviceNoZMQ()); }
// Answers true after an exception, unlike the other bool calls here, which fall back to false.
KELO_API bool CloseKeloDevice(void) { KELO_GUARD(true, context().closeKeloDevice()); }
KELO_API int GetKeloError(void) { KELO_GUARD(0, context().GetKeloError()); }

KELO_API void EnableUsbDataMode(void) { KELO_GUARD_VOID(context().EnableUsbDataMode()); }
KELO_API void EnableUDPDateMode(const char* ip) { KELO_GUARD_VOID(context().EnableUDPDateMode(ip)); }
KELO_API void EnalebFileDataMode(const wchar_t* path) { KELO_GUARD_VOID(context().EnalebFileDataMode(path)); }
KELO_API int GetDataMode(void) { KELO_GUARD(0, context().GetDataMode()); }

KELO_API void StartRecRawData(const wchar_t* path) { KELO_GUARD_VOID(context().StartRecRawData(path)); }
KELO_API void StopRecRawData(void) { KELO_GUARD_VOID(context().StopRecRawData()); }

KELO_API void EnableZMQData(void) { KELO_GUARD_VOID(context().EnableZMQData()); }
KELO_API void DisableZMQData(void) { KELO_GUARD_VOID(context().DisableZMQData()); }

// The first registration also creates the listener, and with it fetches the context. The log line
// is written only when the listener accepts the type and callback.
KELO_API void RegisterCallBack(int type, KeloCallBack callback) {
    kelo::guardedVoid("KeloEventListener::RegisterCallBacks", [&] {
        if (listener().setCallBack(type, callback))
            kelo::log::logAt(spdlog::level::info, "pkelointerface.cpp", "KeloEventListener::RegisterCallBacks",
                             __LINE__, "RegisterCallBacks type: {}", kelo::callBackTypeName(type));
    });
}

KELO_API void UnRegisterCallBacks(void) {
    // Reads the pointer directly instead of calling listener(), so that unregistering before any
    // registration does nothing rather than creating a listener. The listener stays installed with
    // its callbacks cleared, ready for later registrations.
    KELO_GUARD_VOID(if (auto* l = gListener.load()) l->clearCallBacks());
}

KELO_API void SetCellingMode(bool on) { KELO_GUARD_VOID(context().SetCellingMode(on)); }
KELO_API void SetHmdTrackingCenter(KELOVR::KVector3 center) { KELO_GUARD_VOID(context().SetHmdTrackingCenter(center)); }
// Goes to the tracking state held by the context, as do the turn-around and calibration counts
// below.
KELO_API void SetHeadOriginPosition(double x, double y, double z) {
    KELO_GUARD_VOID(context().trackingState().SetHeadOriginPosition(x, y, z));
}
KELO_API void setPermitHttp(bool on) { KELO_GUARD_VOID(context().setPermitHttp(on)); }
KELO_API void SetEnableKeloDebug(bool on) { KELO_GUARD_VOID(context().SetEnableKeloDebug(on)); }
KELO_API void SetConfig_Bool(const char* key, bool value) { KELO_GUARD_VOID(setConfig(key, value)); }
KELO_API void SetConfig_Int(const char* key, int value) { KELO_GUARD_VOID(setConfig(key, value)); }
KELO_API void SetConfig_Double(const char* key, double value) { KELO_GUARD_VOID(setConfig(key, value)); }
KELO_API void SetConfig_String(const char* key, const char* value) {
    // A std::string cannot be built from a null pointer, so a null value leaves the setting
    // unchanged.
    KELO_GUARD_VOID(if (value) setConfig(key, std::string(value)));
}
KELO_API void EnableDataCheck(bool on) { KELO_GUARD_VOID(context().EnableDataCheck(on)); }

// Returned by value, so the caller holds its own record; after an exception it is a
// value-initialised one.
KELO_PACKED_RECORD_ACCESS KELO_API KeloData GetData(void) { KELO_GUARD(KeloData{}, context().GetData()); }
KELO_API int GetBatteryNumber(int device) { KELO_GUARD(0, context().GetBatteryNumber(device)); }
// Falls back to -1, so that an exception does not look like a type numbered 0.
KELO_API int GetConnectedType(void) { KELO_GUARD(-1, context().GetConnectedType()); }
KELO_API int GetConnectedProductsType(void) { KELO_GUARD(-1, context().GetConnectedProductsType()); }
KELO_API void GetDevVersion(int device, uint16_t* a, uint16_t* b, uint16_t* c) {
    // All three outputs are required: if one is null, the context is not asked and none is
    // written.
    KELO_GUARD_VOID(if (a && b && c) context().getDevVersion(device, a, b, c));
}
KELO_API RunStatistics GetRunDbgData(void) { KELO_GUARD(RunStatistics{}, context().GetRunDbgData()); }
// The fallback of 0 looks the same to the caller as a count that is really zero.
KELO_API unsigned int GetTurnAroundCount(void) { KELO_GUARD(0u, context().trackingState().GetTurnAroundCount()); }
KELO_API unsigned int GetCalibrationCount(void) { KELO_GUARD(0u, context().trackingState().GetCalibrationCount()); }
KELO_API bool KeloGetLinkCounters(KeloLinkCounters* counters) {
    // The comma expression copies the counters and then yields true. A null pointer stops at the
    // && and gives false without fetching the context. If fetching the counters throws, the
    // assignment has not begun and the caller's record is untouched.
    KELO_GUARD(false, counters && (*counters = context().GetLinkCounters(), true));
}

KELO_API void DevSendComand(unsigned char* frame) { KELO_GUARD_VOID(context().DevSendComand(frame)); }
KELO_API void OpenTouchPadData(void) { KELO_GUARD_VOID(context().OpenTouchPadData()); }
// Both type setters answer -2 after an exception, not the -1 used by the type queries above.
KELO_API int SetDeviceTypeDetail(int role) { KELO_GUARD(-2, context().SetDeviceTypeDetail(role)); }
KELO_API int SetCommunicationType(int type) { KELO_GUARD(-2, context().SetCommunicationType(type)); }
KELO_API bool triggerHapticPulse(int device, int intensity) {
    KELO_GUARD(false, context().triggerHapticPulse(device, intensity));
}
KELO_API bool triggerHapticPulseM1(int device, float a, float b, float c) {
    KELO_GUARD(false, context().triggerHapticPulseM1(device, a, b, c));
}

}  // extern "C"
