#pragma once
// The decoder as the device context drives it: one entry per frame kind and
// the decoding settings. Every decoding entry runs under the context's
// dispatch lock; the settings may come from any thread. What clients read is
// the tracking state's, which the context owns; whatever else a decoder
// needs or hands on goes through the links it is built from
// (decode/decoder_links.h).
#include <cstddef>
#include <cstdint>

#include "wire/xxtea.h"

namespace kelo {

class IFrameDecoder {
public:
    virtual ~IFrameDecoder() = default;

    // ---- frame entries (dispatch lock held) ----
    // 64-byte 0x69 frame, deciphered in place when the data check is on; an
    // Air head frame asks the decoder's headset source for its inertial sample.
    virtual void DevodeData69(uint8_t* frame) = 0;
    // First-generation 0x10/0x11 hand frames and 0xA5/0xA6 split halves (64 bytes).
    virtual void DecodeHandFrame(uint8_t* frame) = 0;
    virtual void DecodeSplitFrame(uint8_t* frame) = 0;
    // Bridge record 0x55; length is what the transport handed over (up to 172).
    virtual void DevodeData55(const uint8_t* record, size_t length) = 0;
    virtual void ResetConfigs() = 0;
    virtual void ResetData() = 0;

    // ---- settings (any thread) ----
    virtual void EnableDataCheck(bool on) = 0;
    virtual bool IsDataCheckEnabled() const = 0;
    virtual void SetFrameKey(const xxtea::Key& key) = 0;
};

}  // namespace kelo
