#include "core/raw_data_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/logging.h"

namespace kelo {
namespace {
// The recorder does not know when a frame arrived relative to the previous
// one; a recording therefore plays back as fast as the replay loop runs.
constexpr int8_t kRecordedDelay = 0;

// Recordings hold what the devices sent: readable by their owner only.
constexpr platform::NewFileAccess kRecordingAccess = platform::NewFileAccess::OwnerOnly;
}  // namespace


// ---- recorder ----

RawDataRecorder::RawDataRecorder(WriteFunction writeFunction) : m_WriteFunction(writeFunction) {}

bool RawDataRecorder::open(const std::string& path) {
    bool alreadyOpen = false;
    {
        std::lock_guard lock(m_Mutex);
        // Like a stream opened twice: the first file stays open, but the
        // failed open stops further records until the recording is stopped.
        alreadyOpen = m_File || m_Opening;
        if (alreadyOpen) {
            m_Failed = true;
            noteAdding();
        } else {
            m_Opening = true;
        }
    }
    if (alreadyOpen) {
        KLOG_WARN("raw data recording already open, not starting {}", path);
        return false;
    }
    platform::OpenedFile file = platform::File::createOrTruncate(path, kRecordingAccess);
    ImuSidecarWriter imu;
    if (file.ok()) imu = ImuSidecarWriter::create(path, m_WriteFunction);
    {
        std::lock_guard lock(m_Mutex);
        m_Opening = false;
        m_Failed = !file.ok();
        if (file.ok()) {
            m_File = std::move(file.file);
            m_WholeBytes = 0;
            m_Imu = std::move(imu);
        }
        noteAdding();
    }
    if (!file.ok()) KLOG_WARN("cannot open raw data recording {}: {}", path, file.reason());
    return file.ok();
}

platform::FileOutcome RawDataRecorder::writeWhole(platform::File& file, std::span<const uint8_t> bytes) {
    return file.writeAll(bytes);
}

void RawDataRecorder::write(std::span<const uint8_t> block) {
    if (!m_Adding.load(std::memory_order_acquire)) return;
    const RawRecord record = makeRawRecord(kRecordedDelay, block);
    platform::FileOutcome failure;
    {
        std::lock_guard lock(m_Mutex);
        if (!m_File || m_Failed) return;
        failure = m_WriteFunction(m_File, std::span<const uint8_t>(record.data(), record.size()));
        if (failure.ok()) {
            m_Imu.recorded(m_WholeBytes / kRawRecordSize, std::span<const uint8_t>(record).subspan(kRawRecordHeader));
            m_WholeBytes += record.size();
            return;
        }
        // A full disk: what got through of this record goes, so that the
        // file stays a sequence of whole records. Nothing more is added.
        if (const platform::FileOutcome cut = m_File.truncate(m_WholeBytes); !cut.ok()) failure = cut;
        m_Failed = true;
        noteAdding();
    }
    KLOG_WARN("raw data recording write failed: {}; the file ends at its last whole record", failure.reason());
}

void RawDataRecorder::stop() {
    platform::File file;
    ImuSidecarWriter imu;
    {
        std::lock_guard lock(m_Mutex);
        file = std::move(m_File);
        imu = std::move(m_Imu);
        noteAdding();
    }
    if (const platform::FileOutcome closed = file.close(); !closed.ok())
        KLOG_WARN("raw data recording close failed: {}", closed.reason());
    imu.close();
}

bool RawDataRecorder::isRecording() const {
    std::lock_guard lock(m_Mutex);
    return m_File && !m_Failed;
}

void RawDataRecorder::writeInertialSample(const HeadImuRecord& sample) {
    if (!m_Adding.load(std::memory_order_acquire)) return;
    std::lock_guard lock(m_Mutex);
    if (m_File && !m_Failed) m_Imu.add(sample);
}

// ---- replay ----

RawDataReplay::RawDataReplay(const platform::IClock& clock) : m_Clock(clock) {}

bool RawDataReplay::open(const std::string& path) {
    platform::OpenedFile opened = platform::File::openForReading(path);
    FileHandle file;
    uint64_t size = 0;
    ImuSidecarReader imu;
    if (opened.ok()) {
        if (const platform::FileSize length = opened.file.size(); length.ok()) size = length.bytes;
        file.reset(opened.file.intoStream("rb", opened));
        if (file) imu = ImuSidecarReader::open(path, size);
    }
    FileHandle previous;
    ImuSidecarReader previousImu;
    {
        std::lock_guard lock(m_Mutex);
        previous = std::exchange(m_File, std::move(file));
        previousImu = std::exchange(m_Imu, std::move(imu));
        m_ReadAhead.clear();
        m_BytesRead = 0;
        m_FileSize = size;
        m_LastReplayTime = m_Clock.ticks();
    }
    closeFile(std::move(previous));
    if (!opened.ok()) KLOG_WARN("cannot open raw data file {}: {}", path, opened.reason());
    return opened.ok();
}

int RawDataReplay::step(uint8_t* block, bool& waited) {
    waited = false;
    FileHandle ended;  // declared first: closed once the lock is released
    std::lock_guard lock(m_Mutex);
    if (!m_File) return kNoFile;
    std::FILE* file = m_File.get();

    // Only written under the lock: stores, not a locked add per byte.
    const uint64_t before = m_BytesRead.load(std::memory_order_relaxed);
    const uint64_t record = before / kRawRecordSize;
    int mark = m_ReadAhead.nextByte(file);
    if (mark != kRawRecordMark) {
        if (mark != EOF) m_BytesRead.store(before + 1, std::memory_order_relaxed);
        // Closed here rather than after the caller's pause, so that a file
        // opened during that pause is not closed by it.
        ended = std::move(m_File);
        return kNoRecord;
    }

    int delayByte = m_ReadAhead.nextByte(file);
    // A record cut short after its mark still delivers one block.
    int8_t delayMs = delayByte == EOF ? 0 : int8_t(uint8_t(delayByte));
    const uint64_t headRead = before + (delayByte == EOF ? 1 : 2);

    if (delayMs > 0) {
        waited = true;
        m_BytesRead.store(headRead, std::memory_order_relaxed);  // seen through the wait
        const int64_t due = m_LastReplayTime + int64_t(delayMs) * platform::kTicksPerMs;
        for (int64_t now = m_Clock.ticks(); now < due; now = m_Clock.ticks()) {
            // Round up so that one sleep normally suffices.
            m_Clock.sleepFor((due - now + platform::kTicksPerMs - 1) / platform::kTicksPerMs);
        }
    }
    // Only a next record that waits reads this time; one read ahead already
    // that does not wait (a replay at full speed) needs no clock read.
    if (nextRecordMayWait()) m_LastReplayTime = m_Clock.ticks();

    m_BytesRead.store(headRead + m_ReadAhead.read(file, block, kRawFrameBytes), std::memory_order_relaxed);
    m_Imu.delivered(record, block);
    return int(kRawFrameBytes);
}

bool RawDataReplay::nextRecordMayWait() const {
    // Behind this record's frame: the next record's mark and delay.
    const int mark = m_ReadAhead.peekByte(kRawFrameBytes);
    if (mark == ReplayBuffer::kNotReadAhead) return true;
    if (mark != kRawRecordMark) return false;  // the replay ends there
    const int delayByte = m_ReadAhead.peekByte(kRawFrameBytes + 1);
    return delayByte == ReplayBuffer::kNotReadAhead || int8_t(uint8_t(delayByte)) > 0;
}

void RawDataReplay::close() {
    FileHandle file;
    ImuSidecarReader imu;
    {
        std::lock_guard lock(m_Mutex);
        file = std::move(m_File);
        imu = std::exchange(m_Imu, ImuSidecarReader());
    }
    closeFile(std::move(file));
}

void RawDataReplay::closeFile(FileHandle file) {
    if (file && std::fclose(file.release()) != 0) KLOG_WARN("raw data file close failed: {}", std::strerror(errno));
}

bool RawDataReplay::isOpen() const {
    std::lock_guard lock(m_Mutex);
    return bool(m_File);
}

std::optional<HeadImuRecord> RawDataReplay::recordedInertialSample() const {
    std::lock_guard lock(m_Mutex);
    return m_Imu.sample();
}

std::string RawDataReplay::inertialSamplesRefusal() const {
    std::lock_guard lock(m_Mutex);
    return m_Imu.refusal();
}

ReplayProgress RawDataReplay::progress() const { return {m_BytesRead.load(), m_FileSize.load()}; }

}  // namespace kelo
