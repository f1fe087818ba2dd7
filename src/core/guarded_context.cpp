/*
 * Forwards the client interface's calls one to one to the KELO_WinForm it refers to, each inside
 * the export guard. Calls that return nothing use the void form; the others hand the guard a
 * fallback first, which the client receives when the context's call throws. The object keeps no
 * state besides that reference, so the context has to outlive it, and any locking or order of
 * calls is the context's own matter.
 */
#include "core/guarded_context.h"

#include "base/export_guard.h"
#include "core/kelo_winform.h"
#include "base/packed_record_access.h"

namespace kelo {

void GuardedContext::SetKeyEventListener(IKeloKeyEvents* l) { KELO_GUARD_VOID(m_Context.SetKeyEventListener(l)); }
void GuardedContext::SetDeviceEventListener(IKeloDeviceEvent* l) {
    KELO_GUARD_VOID(m_Context.SetDeviceEventListener(l));
}
void GuardedContext::openKeloDevice() { KELO_GUARD_VOID(m_Context.openKeloDevice()); }
void GuardedContext::openKeloDeviceNoZMQ() { KELO_GUARD_VOID(m_Context.openKeloDeviceNoZMQ()); }
// The fallback is true here, where the haptic calls use false: a close that throws still reports
// true to the client.
bool GuardedContext::closeKeloDevice() { KELO_GUARD(true, m_Context.closeKeloDevice()); }
void GuardedContext::EnableUDPDateMode(const char* ip) { KELO_GUARD_VOID(m_Context.EnableUDPDateMode(ip)); }
void GuardedContext::EnableUsbDataMode() { KELO_GUARD_VOID(m_Context.EnableUsbDataMode()); }
void GuardedContext::EnalebFileDataMode(const wchar_t* path) { KELO_GUARD_VOID(m_Context.EnalebFileDataMode(path)); }
void GuardedContext::StartRecRawData(const wchar_t* path) { KELO_GUARD_VOID(m_Context.StartRecRawData(path)); }
void GuardedContext::StopRecRawData() { KELO_GUARD_VOID(m_Context.StopRecRawData()); }
void GuardedContext::EnableZMQData() { KELO_GUARD_VOID(m_Context.EnableZMQData()); }
void GuardedContext::DisableZMQData() { KELO_GUARD_VOID(m_Context.DisableZMQData()); }
void GuardedContext::SetCellingMode(bool on) { KELO_GUARD_VOID(m_Context.SetCellingMode(on)); }
bool GuardedContext::triggerHapticPulse(int device, int intensity) {
    KELO_GUARD(false, m_Context.triggerHapticPulse(device, intensity));
}
bool GuardedContext::triggerHapticPulseM1(int device, float a, float b, float c) {
    KELO_GUARD(false, m_Context.triggerHapticPulseM1(device, a, b, c));
}
void GuardedContext::SetEnableKeloDebug(bool on) { KELO_GUARD_VOID(m_Context.SetEnableKeloDebug(on)); }
void GuardedContext::SetHmdTrackingCenter(KELOVR::KVector3 center) {
    KELO_GUARD_VOID(m_Context.SetHmdTrackingCenter(center));
}
void GuardedContext::setPermitHttp(bool on) { KELO_GUARD_VOID(m_Context.setPermitHttp(on)); }
// A throw gives -1 here but 0 in GetBatteryNumber, so each getter's fallback has to be read on its
// own.
int GuardedContext::GetConnectedType() { KELO_GUARD(-1, m_Context.GetConnectedType()); }
KELO_PACKED_RECORD_ACCESS KeloData GuardedContext::GetData() { KELO_GUARD(KeloData{}, m_Context.GetData()); }
TouchPadAxis GuardedContext::GetTouchPadAxis(int hand) { KELO_GUARD(TouchPadAxis{}, m_Context.GetTouchPadAxis(hand)); }
int GuardedContext::GetBatteryNumber(int device) { KELO_GUARD(0, m_Context.GetBatteryNumber(device)); }
// With no return value there is no fallback either: after a throw the three outputs hold whatever
// had been stored in them by then.
void GuardedContext::getDevVersion(int device, uint16_t* a, uint16_t* b, uint16_t* c) {
    KELO_GUARD_VOID(m_Context.getDevVersion(device, a, b, c));
}
RunStatistics GuardedContext::GetRunDbgData() { KELO_GUARD(RunStatistics{}, m_Context.GetRunDbgData()); }
void GuardedContext::DevSendComand(unsigned char* frame) { KELO_GUARD_VOID(m_Context.DevSendComand(frame)); }

}  // namespace kelo
