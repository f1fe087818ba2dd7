#pragma once
// The context as CreatKeloContext hands it out: every slot runs inside the
// same guard as the exported functions, so a call made through the
// interface never lets an exception unwind into the client either.
#include "kelo/kelo_interfaces.h"

namespace kelo {

class KELO_WinForm;

class GuardedContext final : public IKeloContext {
public:
    explicit GuardedContext(KELO_WinForm& context) : m_Context(context) {}

    void SetKeyEventListener(IKeloKeyEvents* listener) override;
    void SetDeviceEventListener(IKeloDeviceEvent* listener) override;
    void openKeloDevice() override;
    void openKeloDeviceNoZMQ() override;
    bool closeKeloDevice() override;
    void EnableUDPDateMode(const char* ip) override;
    void EnableUsbDataMode() override;
    void EnalebFileDataMode(const wchar_t* path) override;
    void StartRecRawData(const wchar_t* path) override;
    void StopRecRawData() override;
    void EnableZMQData() override;
    void DisableZMQData() override;
    void SetCellingMode(bool on) override;
    bool triggerHapticPulse(int device, int intensity) override;
    bool triggerHapticPulseM1(int device, float a, float b, float c) override;
    void SetEnableKeloDebug(bool on) override;
    void SetHmdTrackingCenter(KELOVR::KVector3 center) override;
    void setPermitHttp(bool on) override;
    int GetConnectedType() override;
    KeloData GetData() override;
    TouchPadAxis GetTouchPadAxis(int hand) override;
    int GetBatteryNumber(int device) override;
    void getDevVersion(int device, uint16_t* a, uint16_t* b, uint16_t* c) override;
    RunStatistics GetRunDbgData() override;
    void DevSendComand(unsigned char* frame) override;

private:
    KELO_WinForm& m_Context;
};

}  // namespace kelo
