/*
 * Writes the headset samples of a recording to a file beside it, each tied to the record it
 * belongs to. create writes the header and fixes the zero of time, recorded notes the latest
 * record's index and frame check, and add joins a sample to that note and appends it. A failure is
 * logged and ends the samples only, and close deletes a file that holds none.
 */
#include "core/imu_sidecar_writer.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/logging.h"
#include "wire/imu_sidecar_record.h"

namespace kelo {
namespace {
constexpr int64_t kNsPerUs = 1000;
}  // namespace

ImuSidecarWriter ImuSidecarWriter::create(const std::string& recordingPath, WriteFunction write,
                                          const platform::IClock& clock) {
    ImuSidecarWriter writer;
    writer.m_Path = imuSidecarPath(recordingPath);
    // Like the recording: what it holds is the user's motion.
    platform::OpenedFile opened = platform::File::createOrTruncate(writer.m_Path, platform::NewFileAccess::OwnerOnly);
    platform::FileOutcome outcome = opened;
    if (opened.ok()) {
        const ImuSidecarHeaderBytes header = imuSidecarHeader();
        outcome = opened.file.writeAll(header);
    }
    if (!outcome.ok()) {
        KLOG_WARN("cannot write the headset samples {}: {}; the recording goes on without them", writer.m_Path,
                  outcome.reason());
        // Returned without m_File, which turns recorded, add and close into no-ops.
        return writer;
    }
    writer.m_File = std::move(opened.file);
    writer.m_Write = write;
    writer.m_Clock = &clock;
    writer.m_StartNs = clock.steadyNs();
    return writer;
}

void ImuSidecarWriter::recorded(uint64_t index, std::span<const uint8_t> frame) {
    if (!m_File || m_Failed) return;
    // A record that gets no sample is overwritten by the next one, so gaps in the written indexes
    // are normal.
    m_Pending = Pending{index, imuSidecarFrameCheck(frame)};
}

void ImuSidecarWriter::add(const HeadImuRecord& sample) {
    if (!m_File || m_Failed || !m_Pending) return;
    ImuSidecarSample record;
    record.record = m_Pending->record;
    // Whole microseconds since create, rounded down: 2500 ns gives 2. The clamp keeps a negative
    // difference from wrapping to a huge unsigned time.
    record.timeUs = uint64_t(std::max<int64_t>(0, (m_Clock->steadyNs() - m_StartNs) / kNsPerUs));
    record.frameCheck = m_Pending->frameCheck;
    record.imu = sample;
    // One sample per record: a second add before the next recorded finds nothing pending and is
    // dropped.
    m_Pending.reset();
    const ImuSidecarSampleBytes bytes = encodeImuSidecarSample(record);
    platform::FileOutcome failure = m_Write(m_File, bytes);
    if (failure.ok()) {
        // Counts complete writes only, because the cut below takes its length from it: if the
        // fourth write fails, the file is cut to the header plus three samples.
        ++m_Samples;
        return;
    }
    // What got through of this sample goes: the file stays whole samples.
    if (const platform::FileOutcome cut = m_File.truncate(kImuSidecarHeaderSize + m_Samples * kImuSidecarSampleSize);
        !cut.ok())
        failure = cut;
    m_Failed = true;
    KLOG_WARN("headset samples write failed: {}; {} ends at its last whole sample", failure.reason(), m_Path);
}

void ImuSidecarWriter::close() {
    if (!m_File) return;
    if (const platform::FileOutcome closed = m_File.close(); !closed.ok())
        KLOG_WARN("headset samples close failed: {}", closed.reason());
    if (m_Samples == 0) {
        std::error_code ignored;
        std::filesystem::remove(m_Path, ignored);
    }
    *this = ImuSidecarWriter();
}

}  // namespace kelo
