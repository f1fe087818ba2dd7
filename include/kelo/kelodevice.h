/* libkelodevice: the exported C interface.
 *
 * Every function may be called from any thread, in any order, any number of
 * times; the first call that needs the device context creates it. Nothing is
 * thrown across this interface; failures are reported as documented per
 * function. Pointer arguments that are null are ignored.
 */
#ifndef KELODEVICE_H
#define KELODEVICE_H

#include <stdbool.h>
#include <stdint.h>
#include <wchar.h>
#include "kelo_export.h"
#include "kelo_data.h"
#include "kelo_types.h"
#include "kelo_interfaces.h"
#include "kelo_fusion.h"
#include "kelo_display.h"
#include <kelo/kelo_version.h>

KELO_EXTERN_C_BEGIN

/* Untyped callback slot; each CallBackType is called with its own arguments:
 * 0,1,2,9: void(int device, unsigned button)   3,4: void(void)
 * 5,8: void(KeloData*)   6: void(unsigned mask, bool compatible)
 * 7: void(const char*)   10: void(int code, unsigned char* frame)
 * 11: void(int type, bool ok, unsigned char* frame) */
typedef void (*KeloCallBack)(void);

/* The signature each CallBackType is called with. Register one by casting it
 * to KeloCallBack, e.g. RegisterCallBack(eOnNewData, KELO_CALLBACK(on_data));
 * pointers handed to a callback are valid during the call only. */
typedef void (*KeloButtonCallBack)(int device, unsigned int button);     /* 0, 1, 2, 9 */
typedef void (*KeloDriverCallBack)(void);                                /* 3, 4 */
typedef void (*KeloNewDataCallBack)(KeloData* record);                   /* 5, 8 */
typedef void (*KeloDeviceInfoCallBack)(unsigned int needUpdateMask, bool compatible); /* 6 */
typedef void (*KeloClientCommandCallBack)(const char* text);             /* 7 */
typedef void (*KeloDevCmdCallBack)(int noticeCode, unsigned char* frame); /* 10 */
typedef void (*KeloCmdSetResultCallBack)(int commandType, bool succeeded, unsigned char* frame); /* 11 */
#define KELO_CALLBACK(f) ((KeloCallBack)(f))

/* ---- version ---- */
/* The library's version text ("MAJOR.MINOR.PATCH"), static storage; compare
 * with KELO_VERSION_STRING to see whether the headers match the library. */
KELO_API const char* KeloGetVersion(void);

/* ---- lifecycle ---- */
#ifdef __cplusplus
KELO_API IKeloContext* CreatKeloContext(void);
#else
KELO_API void* CreatKeloContext(void);
#endif
/* Called from a callback, an open that would wait for another process to let
 * go of the port configuration region fails at once (docs/callbacks.md). */
KELO_API void OpenKeloDevice(void);
KELO_API void OpenKeloDeviceNoZMQ(void);
/* Always true. */
KELO_API bool CloseKeloDevice(void);
/* A KeloErrorCode: 1 after an open failed to set up publishing, else 0. */
KELO_API int GetKeloError(void);

/* ---- data modes ---- */
KELO_API void EnableUsbDataMode(void);
/* ip: the network bridge's IPv4 address; a non-zero address restricts the
 * accepted senders to it, "", "0.0.0.0" or unparsable text accept any sender. */
KELO_API void EnableUDPDateMode(const char* ip);
KELO_API void EnalebFileDataMode(const wchar_t* path);
/* A DataMode. */
KELO_API int GetDataMode(void);

/* ---- raw-data recording ---- */
KELO_API void StartRecRawData(const wchar_t* path);
KELO_API void StopRecRawData(void);

/* ---- publishing switch (no effect beyond a debug text) ---- */
KELO_API void EnableZMQData(void);
KELO_API void DisableZMQData(void);

/* ---- callbacks (docs/callbacks.md) ---- */
/* Callbacks run on the library's threads, several at once. type outside
 * 0..11 stores nothing. */
KELO_API void RegisterCallBack(int type, KeloCallBack callback);
/* Clears every callback and returns once none runs on another thread; called
 * from inside a callback, returns at once without waiting. */
KELO_API void UnRegisterCallBacks(void);

/* ---- configuration and behaviour switches ---- */
KELO_API void SetCellingMode(bool on);
KELO_API void SetHmdTrackingCenter(KELO_VEC3 center);
KELO_API void SetHeadOriginPosition(double x, double y, double z);
KELO_API void setPermitHttp(bool on);
KELO_API void SetEnableKeloDebug(bool on);
KELO_API void SetConfig_Bool(const char* key, bool value);
KELO_API void SetConfig_Int(const char* key, int value);
KELO_API void SetConfig_Double(const char* key, double value);
KELO_API void SetConfig_String(const char* key, const char* value);
KELO_API void EnableDataCheck(bool on);

/* ---- queries ---- */
/* GetData and GetRunDbgData return a record by value, as C sees it. In C++
 * its vectors have constructors, so clang calls the type incompatible with C;
 * for the call it is not: a copy is a copy of the bytes (kelo_data.h asserts
 * it) and both languages return the record through memory. */
#if defined(__cplusplus) && defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
KELO_API KeloData GetData(void);
/* device 1 left, 2 right, 3 base station: (level + 2) / 3; others 0. */
KELO_API int GetBatteryNumber(int device);
/* A DeviceTypeDetail, or -1. */
KELO_API int GetConnectedType(void);
/* 10, 0 or -1. */
KELO_API int GetConnectedProductsType(void);
/* Writes nothing for device outside 0..4 or before a product is recognised. */
KELO_API void GetDevVersion(int device, uint16_t* a, uint16_t* b, uint16_t* c);
KELO_API RunStatistics GetRunDbgData(void);
#if defined(__cplusplus) && defined(__clang__)
#pragma clang diagnostic pop
#endif
KELO_API unsigned int GetTurnAroundCount(void);
KELO_API unsigned int GetCalibrationCount(void);
/* Fills *counters and returns true; false (nothing written) for a null
 * pointer. An addition beside the original exports, like KeloGetVersion. */
KELO_API bool KeloGetLinkCounters(KeloLinkCounters* counters);

/* ---- commands and haptics ---- */
/* frame: 64 bytes; the target byte may be filled in place. */
KELO_API void DevSendComand(unsigned char* frame);
KELO_API void OpenTouchPadData(void);
/* 0 confirmed, -1 wrong device, -2 bad argument, -3 not confirmed (blocks ~1.5 s;
 * from inside a callback -3 at once, nothing sent). */
KELO_API int SetDeviceTypeDetail(int role);
KELO_API int SetCommunicationType(int type);
/* false after a close, in file mode, or when the USB write fails. */
KELO_API bool triggerHapticPulse(int device, int intensity);
KELO_API bool triggerHapticPulseM1(int device, float a, float b, float c);

KELO_EXTERN_C_END

#endif
