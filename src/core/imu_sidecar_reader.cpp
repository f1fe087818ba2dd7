#include "core/imu_sidecar_reader.h"

#include <span>
#include <utility>

#include "base/logging.h"
#include "platform/file.h"
#include "wire/raw_record.h"

namespace kelo {
namespace {
// Samples come in record order, one per record at most, and their times
// never go back.
bool followsInOrder(const ImuSidecarSample& previous, const ImuSidecarSample& next) {
    return next.record > previous.record && next.timeUs >= previous.timeUs;
}

std::string outOfOrder(const ImuSidecarSample& previous) {
    return "its samples are out of order after record " + std::to_string(previous.record);
}
}  // namespace

ImuSidecarReader ImuSidecarReader::open(const std::string& recordingPath, uint64_t recordingBytes) {
    ImuSidecarReader reader;
    reader.m_Path = imuSidecarPath(recordingPath);
    platform::OpenedFile opened = platform::File::openForReading(reader.m_Path);
    if (opened.refusal == platform::FileRefusal::Missing) return reader;
    const platform::FileSize size = opened.ok() ? opened.file.size() : platform::carriedOutcome<platform::FileSize>(opened);
    if (!size.ok()) {
        reader.refuse(size.reason());
        return reader;
    }
    FileHandle file(opened.file.intoStream("rb", opened));
    if (!file) {
        reader.refuse(opened.reason());
        return reader;
    }

    ImuSidecarHeaderBytes header{};
    if (size.bytes < kImuSidecarHeaderSize ||
        reader.m_ReadAhead.read(file.get(), header.data(), header.size()) != header.size()) {
        reader.refuse("too short for its header");
        return reader;
    }
    if (const std::string fault = imuSidecarHeaderFault(header); !fault.empty()) {
        reader.refuse(fault);
        return reader;
    }
    const uint64_t body = size.bytes - kImuSidecarHeaderSize;
    if (body % kImuSidecarSampleSize != 0) {
        reader.refuse("its length, " + std::to_string(size.bytes) + " bytes, is not a whole number of samples");
        return reader;
    }
    // The order and the last record are looked at here, at disk speed, so
    // that such a sidecar is refused before any of its samples is used; a
    // frame check can only be held against its record when the record comes.
    const uint64_t samples = body / kImuSidecarSampleSize;
    std::optional<ImuSidecarSample> previous;
    for (uint64_t i = 0; i < samples; ++i) {
        ImuSidecarSampleBytes bytes{};
        if (reader.m_ReadAhead.read(file.get(), bytes.data(), bytes.size()) != bytes.size()) {
            reader.refuse("it cannot be read");
            return reader;
        }
        const ImuSidecarSample sample = decodeImuSidecarSample(bytes);
        if (previous && !followsInOrder(*previous, sample)) {
            reader.refuse(outOfOrder(*previous));
            return reader;
        }
        previous = sample;
    }
    // A record cut short at the end still replays.
    const uint64_t records = (recordingBytes + kRawRecordSize - 1) / kRawRecordSize;
    if (previous && previous->record >= records) {
        reader.refuse("it has a sample for record " + std::to_string(previous->record) + " of a recording of " +
                      std::to_string(records) + " records");
        return reader;
    }
    reader.m_ReadAhead.clear();
    if (std::fseek(file.get(), long(kImuSidecarHeaderSize), SEEK_SET) != 0) {
        reader.refuse("it cannot be read");
        return reader;
    }
    reader.m_File = std::move(file);
    if (reader.readNext()) KLOG_INFO("replaying the headset samples of {} ({} samples)", reader.m_Path, samples);
    return reader;
}

void ImuSidecarReader::delivered(uint64_t index, const uint8_t* frame) {
    m_Current.reset();
    if (!m_Next || m_Next->record != index) return;
    if (m_Next->frameCheck != imuSidecarFrameCheck(std::span<const uint8_t>(frame, kRawFrameBytes))) {
        refuse("the sample of record " + std::to_string(index) +
               " was not taken with its frame (the samples of another recording?)");
        return;
    }
    m_Current = m_Next->imu;
    readNext();
}

bool ImuSidecarReader::readNext() {
    const std::optional<ImuSidecarSample> previous = std::exchange(m_Next, std::nullopt);
    ImuSidecarSampleBytes bytes{};
    // The length was checked at the open: a short read is the end.
    if (m_ReadAhead.read(m_File.get(), bytes.data(), bytes.size()) != bytes.size()) return false;
    const ImuSidecarSample next = decodeImuSidecarSample(bytes);
    // Looked at when the file was opened; it may have been changed since.
    if (previous && !followsInOrder(*previous, next)) {
        refuse(outOfOrder(*previous));
        return false;
    }
    m_Next = next;
    return true;
}

// The file stays open until the replay lets the reader go, outside its lock.
void ImuSidecarReader::refuse(const std::string& reason) {
    KLOG_WARN("headset samples {} refused: {}; the replay goes on without them", m_Path, reason);
    m_Refusal = reason;
    m_Next.reset();
    m_Current.reset();
}

}  // namespace kelo
