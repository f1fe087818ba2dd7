#pragma once
// What the NVIDIA driver's settings interface (NvAPI's driver settings,
// "DRS") takes: the setting record, the ids and values of the two settings
// written, and the ids nvapi_QueryInterface hands its functions out by.
#include <cstddef>
#include <cstdint>

namespace kelo::display::nvapi {

// NvAPI_Status: 0 is success, every failure negative.
using Status = int32_t;
constexpr Status kOk = 0;

constexpr size_t kUnicodeStringLength = 2048;  // NvAPI_UnicodeString, UTF-16 units
constexpr size_t kBinaryLength = 4096;

struct BinarySetting {
    uint32_t valueLength;
    uint8_t valueData[kBinaryLength];
};

// NVDRS_SETTING, version 1.
struct Setting {
    uint32_t version;
    uint16_t settingName[kUnicodeStringLength];
    uint32_t settingId;
    uint32_t settingType;  // 0: a 32-bit value (NVDRS_DWORD_TYPE)
    uint32_t settingLocation;
    uint32_t isCurrentPredefined;
    uint32_t isPredefinedValid;
    union {
        uint32_t u32PredefinedValue;
        BinarySetting binaryPredefinedValue;
        uint16_t wszPredefinedValue[kUnicodeStringLength];
    };
    union {
        uint32_t u32CurrentValue;
        BinarySetting binaryCurrentValue;
        uint16_t wszCurrentValue[kUnicodeStringLength];
    };
};
static_assert(offsetof(Setting, settingName) == 4);
static_assert(offsetof(Setting, settingId) == 4100);
static_assert(offsetof(Setting, isPredefinedValid) == 4116);
static_assert(offsetof(Setting, u32PredefinedValue) == 4120);
static_assert(offsetof(Setting, u32CurrentValue) == 8220);
static_assert(sizeof(Setting) == 0x3020);

// A record's version: its size, and the record's version number above it.
constexpr uint32_t kSettingVersion = uint32_t(sizeof(Setting)) | (1u << 16);
static_assert(kSettingVersion == 0x13020);

// The vertical-sync mode and the two values written to it.
constexpr uint32_t kVSyncModeId = 0x00A879CF;
constexpr uint32_t kVSyncForceOn = 0x47814940;
constexpr uint32_t kVSyncForceOff = 0x08416747;
// The power-management mode; 1 prefers maximum performance.
constexpr uint32_t kPreferredPStateId = 0x1057EB71;
constexpr uint32_t kPreferMaximumPerformance = 1;

// nvapi_QueryInterface's ids of the functions used.
enum class FunctionId : uint32_t {
    Initialize = 0x0150E828,
    Unload = 0xD22BDD7E,
    CreateSession = 0x0694D52E,
    DestroySession = 0xDAD9CFF8,
    LoadSettings = 0x375DBD6B,
    SaveSettings = 0xFCBC7E14,
    GetBaseProfile = 0xDA8466A0,
    GetSetting = 0x73BF8338,
    SetSetting = 0x577DD202,
};

}  // namespace kelo::display::nvapi
