#include "core/raw_data_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "base/logging.h"

namespace kelo {
namespace {
// The recorder does not know when a frame arrived relative to the previous
// one; a recording therefore plays back as fast as the replay loop runs.
constexpr int8_t kRecordedDelay = 0;

uint64_t fileSizeOf(std::FILE* file) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || info.st_size < 0) return 0;
    return uint64_t(info.st_size);
}
}  // namespace


// ---- recorder ----

bool RawDataRecorder::open(const std::string& path) {
    std::lock_guard lock(m_Mutex);
    if (m_File) {
        // Like a stream opened twice: the first file stays open, but the
        // failed open stops further records until the recording is stopped.
        m_Failed = true;
        KLOG_WARN("raw data recording already open, not starting {}", path);
        return false;
    }
    FileHandle file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        m_Failed = true;
        KLOG_WARN("cannot open raw data recording {}: {}", path, std::strerror(errno));
        return false;
    }
    m_File = std::move(file);
    m_Failed = false;
    return true;
}

void RawDataRecorder::write(std::span<const uint8_t> block) {
    const RawRecord record = makeRawRecord(kRecordedDelay, block);

    std::lock_guard lock(m_Mutex);
    if (!m_File || m_Failed) return;
    if (std::fwrite(record.data(), 1, record.size(), m_File.get()) != record.size() ||
        std::fflush(m_File.get()) != 0) {
        // A full disk would otherwise log once per frame.
        m_Failed = true;
        KLOG_WARN("raw data recording write failed: {}", std::strerror(errno));
    }
}

void RawDataRecorder::stop() {
    std::lock_guard lock(m_Mutex);
    if (!m_File) return;
    std::FILE* file = m_File.release();
    bool flushed = std::fflush(file) == 0;
    if (std::fclose(file) != 0 || !flushed) {
        m_Failed = true;
        KLOG_WARN("raw data recording close failed: {}", std::strerror(errno));
    }
}

bool RawDataRecorder::isRecording() const {
    std::lock_guard lock(m_Mutex);
    return m_File && !m_Failed;
}

// ---- replay ----

RawDataReplay::RawDataReplay(const platform::IClock& clock) : m_Clock(clock) {}

bool RawDataReplay::open(const std::string& path) {
    std::lock_guard lock(m_Mutex);
    closeLocked();
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) KLOG_WARN("cannot open raw data file {}: {}", path, std::strerror(errno));
    m_File = std::move(file);
    m_BytesRead = 0;
    m_FileSize = m_File ? fileSizeOf(m_File.get()) : 0;
    m_LastReplayTime = m_Clock.ticks();
    return bool(m_File);
}

int RawDataReplay::step(uint8_t* block) {
    std::lock_guard lock(m_Mutex);
    if (!m_File) return kNoFile;
    std::FILE* file = m_File.get();

    int mark = std::fgetc(file);
    if (mark != kRawRecordMark) {
        if (mark != EOF) ++m_BytesRead;
        // Closed here rather than after the caller's pause, so that a file
        // opened during that pause is not closed by it.
        closeLocked();
        return kNoRecord;
    }
    ++m_BytesRead;

    int delayByte = std::fgetc(file);
    // A record cut short after its mark still delivers one block.
    int8_t delayMs = delayByte == EOF ? 0 : int8_t(uint8_t(delayByte));
    if (delayByte != EOF) ++m_BytesRead;

    if (delayMs > 0) {
        const int64_t due = m_LastReplayTime + int64_t(delayMs) * platform::kTicksPerMs;
        for (int64_t now = m_Clock.ticks(); now < due; now = m_Clock.ticks()) {
            // Round up so that one sleep normally suffices.
            m_Clock.sleepFor((due - now + platform::kTicksPerMs - 1) / platform::kTicksPerMs);
        }
    }
    m_LastReplayTime = m_Clock.ticks();

    m_BytesRead += std::fread(block, 1, kRawFrameBytes, file);
    return int(kRawFrameBytes);
}

void RawDataReplay::close() {
    std::lock_guard lock(m_Mutex);
    closeLocked();
}

void RawDataReplay::closeLocked() {
    if (!m_File) return;
    if (std::fclose(m_File.release()) != 0) KLOG_WARN("raw data file close failed: {}", std::strerror(errno));
}

bool RawDataReplay::isOpen() const {
    std::lock_guard lock(m_Mutex);
    return bool(m_File);
}

ReplayProgress RawDataReplay::progress() const {
    std::lock_guard lock(m_Mutex);
    return {m_BytesRead, m_FileSize};
}

}  // namespace kelo
