/*
 * Translates the headset sample file's header and samples to and from their little-endian bytes,
 * and checks a header before it is trusted to describe samples. Nothing here opens a file or keeps
 * state: callers move the byte arrays themselves. Encoding and decoding share one set of offsets,
 * so a change to one must be matched in the other.
 */
#include "wire/imu_sidecar_record.h"

#include <algorithm>
#include <iterator>

#include "wire/frame_fields.h"
#include "wire/raw_record.h"

namespace kelo {
namespace {
constexpr size_t kVersionOffset = 8;
constexpr size_t kSampleSizeOffset = 12;

// The struct's own offsets double as file offsets. The static_asserts beside the struct keep that
// true, so a field that moves stops the build instead of changing the format.
constexpr size_t kRecordOffset = offsetof(ImuSidecarSample, record);
constexpr size_t kTimeOffset = offsetof(ImuSidecarSample, timeUs);
constexpr size_t kCheckOffset = offsetof(ImuSidecarSample, frameCheck);
constexpr size_t kImuOffset = offsetof(ImuSidecarSample, imu);

constexpr uint32_t kFnvOffsetBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;
}  // namespace

std::string imuSidecarPath(const std::string& recordingPath) { return recordingPath + kImuSidecarSuffix; }

ImuSidecarHeaderBytes imuSidecarHeader() {
    ImuSidecarHeaderBytes header{};
    std::copy(kImuSidecarMagic.begin(), kImuSidecarMagic.end(), header.begin());
    frame::putU32(header.data(), kVersionOffset, kImuSidecarVersion);
    frame::putU32(header.data(), kSampleSizeOffset, uint32_t(kImuSidecarSampleSize));
    return header;
}

std::string imuSidecarHeaderFault(const ImuSidecarHeaderBytes& header) {
    // The magic is compared first, so a foreign file is reported as such and not by whatever
    // number sits at its version offset.
    if (!std::equal(kImuSidecarMagic.begin(), kImuSidecarMagic.end(), header.begin()))
        return "not a headset sample file";
    if (const uint32_t version = frame::u32(header.data(), kVersionOffset); version != kImuSidecarVersion)
        return "format version " + std::to_string(version) + ", this library reads " +
               std::to_string(kImuSidecarVersion);
    if (const uint32_t size = frame::u32(header.data(), kSampleSizeOffset); size != kImuSidecarSampleSize)
        return "samples of " + std::to_string(size) + " bytes, this library reads " +
               std::to_string(kImuSidecarSampleSize);
    return {};
}

ImuSidecarSampleBytes encodeImuSidecarSample(const ImuSidecarSample& sample) {
    ImuSidecarSampleBytes bytes{};
    frame::putU64(bytes.data(), kRecordOffset, sample.record);
    frame::putU64(bytes.data(), kTimeOffset, sample.timeUs);
    frame::putU32(bytes.data(), kCheckOffset, sample.frameCheck);
    // The 13 floats fill the rest of the sample: the last one starts at 20 + 12 * 4 = 68 and ends
    // at 72.
    for (size_t i = 0; i < std::size(sample.imu.values); ++i)
        frame::putF32(bytes.data(), kImuOffset + i * sizeof(float), sample.imu.values[i]);
    return bytes;
}

ImuSidecarSample decodeImuSidecarSample(const ImuSidecarSampleBytes& bytes) {
    ImuSidecarSample sample;
    sample.record = frame::u64(bytes.data(), kRecordOffset);
    sample.timeUs = frame::u64(bytes.data(), kTimeOffset);
    sample.frameCheck = frame::u32(bytes.data(), kCheckOffset);
    for (size_t i = 0; i < std::size(sample.imu.values); ++i)
        sample.imu.values[i] = frame::f32(bytes.data(), kImuOffset + i * sizeof(float));
    return sample;
}

uint32_t imuSidecarFrameCheck(std::span<const uint8_t> frame) {
    uint32_t hash = kFnvOffsetBasis;
    // FNV-1a mixes the byte in before multiplying; the other order gives a different hash. The min
    // keeps first() within a short span, and an empty one yields the offset basis.
    for (uint8_t byte : frame.first(std::min(frame.size(), kRawFrameBytes))) hash = (hash ^ byte) * kFnvPrime;
    return hash;
}

}  // namespace kelo
