#pragma once
// The headset samples of a raw-data recording, in a file of their own beside
// it (the recording's name plus ".imu"): a recording holds the 64-byte frames
// only, and an Air head frame is fused with the headset sample that came
// with it. docs/recording-format.md describes the file.
//
// Header, 16 bytes:
//   0   8 bytes   magic "KELOIMU" and a zero byte
//   8   u32       format version (1)
//   12  u32       sample size (72)
// Then one sample per Air head frame that was recorded, in record order:
//   0   u64       record index: the sample belongs to this record of the
//                 recording (0 is the first)
//   8   u64       microseconds from the start of the recording to the moment
//                 the sample was used
//   16  u32       frame check: FNV-1a of the record's 64 frame bytes as the
//                 recording holds them
//   20  13 f32    the HeadImuRecord
// All fields little-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "kelo/kelo_fusion.h"

namespace kelo {

constexpr const char* kImuSidecarSuffix = ".imu";
constexpr std::array<uint8_t, 8> kImuSidecarMagic = {'K', 'E', 'L', 'O', 'I', 'M', 'U', 0};
constexpr uint32_t kImuSidecarVersion = 1;
constexpr size_t kImuSidecarHeaderSize = 16;

// A sample as the file holds it, field for field.
struct ImuSidecarSample {
    uint64_t record = 0;
    uint64_t timeUs = 0;
    uint32_t frameCheck = 0;
    HeadImuRecord imu{};
};
static_assert(offsetof(ImuSidecarSample, timeUs) == 8, "the time follows the record index");
static_assert(offsetof(ImuSidecarSample, frameCheck) == 16, "the frame check follows the time");
static_assert(offsetof(ImuSidecarSample, imu) == 20, "the sample follows the frame check");
constexpr size_t kImuSidecarSampleSize = offsetof(ImuSidecarSample, imu) + sizeof(HeadImuRecord);
static_assert(kImuSidecarSampleSize == 72 && sizeof(ImuSidecarSample) == kImuSidecarSampleSize,
              "a sample is 72 bytes");

using ImuSidecarHeaderBytes = std::array<uint8_t, kImuSidecarHeaderSize>;
using ImuSidecarSampleBytes = std::array<uint8_t, kImuSidecarSampleSize>;

// Where the samples of the recording at recordingPath go.
std::string imuSidecarPath(const std::string& recordingPath);

ImuSidecarHeaderBytes imuSidecarHeader();
// Why a header cannot be read ("not a headset sample file", ...); empty
// when it is this format's.
std::string imuSidecarHeaderFault(const ImuSidecarHeaderBytes& header);

ImuSidecarSampleBytes encodeImuSidecarSample(const ImuSidecarSample& sample);
ImuSidecarSample decodeImuSidecarSample(const ImuSidecarSampleBytes& bytes);

// The check of a record's frame (its 64 bytes).
uint32_t imuSidecarFrameCheck(std::span<const uint8_t> frame);

}  // namespace kelo
