/* Listener and context interfaces (C++ only). Slot order is part of the ABI.
 * None of them has a virtual destructor: objects behind them are never
 * deleted through these pointers. */
#ifndef KELO_INTERFACES_H
#define KELO_INTERFACES_H

#ifdef __cplusplus
#include <stdint.h>
#include <wchar.h>
#include "kelo_data.h"
#include "kelo_types.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

/* Button and text events. Called on library threads (USB read, work, ZeroMQ). */
class IKeloKeyEvents {
public:
    virtual void OnCalibration() = 0;
    virtual void OnButtonPressed(int device, unsigned int button) = 0;
    virtual void OnButtonRelease(int device, unsigned int button) = 0;
    virtual void OnButtonDoubleClicked(int device, unsigned int button) = 0;
    virtual void OnClientCommand(const char* text) = 0;
};

/* Device presence, data and reply events. Pointers are valid during the call only. */
class IKeloDeviceEvent {
public:
    virtual void OnKeloDriverStarted() = 0;
    virtual void OnKeloDriverFinished() = 0;
    virtual void OnNewData(KeloData* record) = 0;
    virtual void OnDeviceInfo(unsigned int needUpdateMask, bool compatible) = 0;
    virtual void OnDevCmd(int noticeCode, unsigned char* frame) = 0;
    virtual void OnCmdSetResult(int commandType, bool succeeded, unsigned char* frame) = 0;
};

/* The USB event sink the device manager reports to. */
class ILibUsbEvent {
public:
    virtual void onUsbConnected(uint16_t vid, uint16_t pid) = 0;
    virtual void onUsbDisConnecte() = 0;
    /* data: the 64 data bytes of one input report (without the report id). */
    virtual void onLibUsbNewData(const unsigned char* data) = 0;
};

/* The device context, as returned by CreatKeloContext. 25 slots in this order. */
class IKeloContext {
public:
    virtual void SetKeyEventListener(IKeloKeyEvents* listener) = 0;
    virtual void SetDeviceEventListener(IKeloDeviceEvent* listener) = 0;
    virtual void openKeloDevice() = 0;
    virtual void openKeloDeviceNoZMQ() = 0;
    virtual bool closeKeloDevice() = 0;
    virtual void EnableUDPDateMode(const char* ip) = 0;
    virtual void EnableUsbDataMode() = 0;
    virtual void EnalebFileDataMode(const wchar_t* path) = 0;
    virtual void StartRecRawData(const wchar_t* path) = 0;
    virtual void StopRecRawData() = 0;
    virtual void EnableZMQData() = 0;
    virtual void DisableZMQData() = 0;
    virtual void SetCellingMode(bool on) = 0;
    virtual bool triggerHapticPulse(int device, int intensity) = 0;
    virtual bool triggerHapticPulseM1(int device, float a, float b, float c) = 0;
    virtual void SetEnableKeloDebug(bool on) = 0;
    virtual void SetHmdTrackingCenter(KELOVR::KVector3 center) = 0;
    virtual void setPermitHttp(bool on) = 0;
    virtual int GetConnectedType() = 0;
    virtual KeloData GetData() = 0;
    virtual TouchPadAxis GetTouchPadAxis(int hand) = 0;
    virtual int GetBatteryNumber(int device) = 0;
    virtual void getDevVersion(int device, uint16_t* a, uint16_t* b, uint16_t* c) = 0;
    virtual RunStatistics GetRunDbgData() = 0;
    virtual void DevSendComand(unsigned char* frame) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#endif /* __cplusplus */
#endif
