#pragma once
// The network bridge's 0x55 record: one device's finished float values, taken
// as they are. Only the bytes that arrived are read; the rest read as zero.
#include <array>
#include <cstddef>
#include <cstdint>

namespace kelo {

class TrackingState;

class BridgeRecordDecoder {
public:
    static constexpr size_t kRecordSize = 172;
    static constexpr uint32_t kHead = 256;
    static constexpr uint32_t kLeftHand = 512;
    static constexpr uint32_t kRightHand = 513;
    static constexpr uint32_t kHeadLogEvery = 1000;

    void DevodeData55(TrackingState& state, const uint8_t* record, size_t length);

private:
    uint8_t m_Counter = 0;       // the hands' sequence: one step per record
    uint32_t m_HeadRecords = 0;
};

}  // namespace kelo
