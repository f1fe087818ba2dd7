#pragma once
// What the device context needs of the decoder. Every decoding entry runs
// under the context's dispatch lock; the query side is read by client threads
// without that lock and must be safe for it (atomics or the seqlock record).
#include <cstddef>
#include <cstdint>

#include "kelo/kelo_data.h"
#include "kelo/kelo_interfaces.h"

namespace kelo {

struct PacketCounts {
    uint32_t received = 0;
    uint32_t lost = 0;
};

class IFrameDecoder {
public:
    virtual ~IFrameDecoder() = default;

    // ---- frame entries (dispatch lock held) ----
    // 64-byte 0x69 frame; deciphered in place when the data check is on.
    virtual void DevodeData69(uint8_t* frame) = 0;
    // First-generation 0x10/0x11 hand frames and 0xA5/0xA6 split halves (64 bytes).
    virtual void DecodeHandFrame(uint8_t* frame) = 0;
    virtual void DecodeSplitFrame(uint8_t* frame) = 0;
    // Bridge record 0x55; length is what the transport handed over (up to 172).
    virtual void DevodeData55(const uint8_t* record, size_t length) = 0;
    virtual void ResetConfigs() = 0;
    virtual void ResetData() = 0;

    // ---- settings (client threads) ----
    virtual void SetHeadOriginPosition(double x, double y, double z) = 0;
    virtual void EnableDataCheck(bool on) = 0;
    virtual bool IsDataCheckEnabled() const = 0;
    virtual void SetCellingMode(bool on) = 0;
    virtual void SetHmdTrackingCenter(const KELOVR::KVector3& center) = 0;
    virtual void SetKeyEventListener(IKeloKeyEvents* listener) = 0;
    virtual void SetDeviceEventListener(IKeloDeviceEvent* listener) = 0;

    // ---- queries (any thread, no dispatch lock) ----
    // A whole published record, never a half-written one.
    virtual KeloData GetPublishedData() const = 0;
    // Raw battery of the working record: 1 left, 2 right controller.
    virtual uint32_t GetWorkingBattery(int hand) const = 0;
    virtual uint32_t GetPublishedBaseBattery() const = 0;
    virtual TouchPadAxis GetTouchPadAxis(int hand) const = 0;
    // m_Vx1proType, an EVX1ProHeadType.
    virtual int GetHeadType() const = 0;
    virtual void SetHeadType(int type) = 0;
    virtual uint32_t GetTurnAroundCount() const = 0;
    virtual uint32_t GetCalibrationCount() const = 0;
    virtual RunStatistics GetRunStatistics() const = 0;
    // Per-hand packet counters printed at close: 1 left, 2 right.
    virtual PacketCounts GetPacketCounts(int hand) const = 0;
};

}  // namespace kelo
