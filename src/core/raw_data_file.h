#pragma once
// Raw-data files: the recorder that appends every received frame and the
// replay that plays such a file back in place of the hardware.
//
// The file format is in wire/raw_record.h.
//
// Both classes are driven from two sides at once (the dispatching or work
// thread and the client's thread), so every method takes an internal lock.
// Files are opened and closed outside it: a slow or blocking path never
// holds up the thread that records or replays.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/file_handle.h"
#include "core/imu_sidecar_reader.h"
#include "core/imu_sidecar_writer.h"
#include "core/replay_buffer.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "wire/raw_record.h"

namespace kelo {

// The work thread's read block; holds a whole bridge record.
constexpr size_t kReplayBlockSize = 512;

class RawDataRecorder {
public:
    // Writes all of the bytes at the file's position; a test puts in one
    // that fails like a full disk.
    using WriteFunction = platform::FileOutcome (*)(platform::File& file, std::span<const uint8_t> bytes);

    explicit RawDataRecorder(WriteFunction writeFunction = writeWhole);

    // Creates (mode 0600) or empties the regular file at a UTF-8 path and
    // starts recording into it. Fails while a file is still open from an
    // earlier open: that file stays open but gets no more records until
    // stop(). A path that cannot be opened, or that is not a regular file
    // (a FIFO, a device), leaves recording off. Either failure is logged
    // once. The file is opened without holding what write() needs.
    bool open(const std::string& path);

    // Appends 'W', 0 and the first 64 bytes of the block. A block shorter
    // than a frame is padded with zeros. Nothing is written without an open
    // file or after a failed open. A failed write (a full disk) ends the
    // file at the last whole record, logs once and stops the recording.
    void write(std::span<const uint8_t> block);

    // Closes the open file; without one nothing happens.
    void stop();

    // True while records are being added.
    bool isRecording() const;

    // The headset sample the frame of the record just written was fused
    // with, for the headset samples beside the recording
    // (core/imu_sidecar_writer.h); nothing without such a record.
    void writeInertialSample(const HeadImuRecord& sample);

private:
    static platform::FileOutcome writeWhole(platform::File& file, std::span<const uint8_t> bytes);

    const WriteFunction m_WriteFunction;
    mutable std::mutex m_Mutex;
    platform::File m_File;
    bool m_Opening = false;
    bool m_Failed = false;
    uint64_t m_WholeBytes = 0;  // whole records in the open file
    ImuSidecarWriter m_Imu;     // beside m_File
    // Whether records are being added (an open file, no failure), written
    // under m_Mutex: every frame asks, nearly always while nothing records,
    // and is answered without the lock.
    std::atomic<bool> m_Adding{false};
    void noteAdding() { m_Adding.store(m_File && !m_Failed, std::memory_order_release); }
};

struct ReplayProgress {
    uint64_t bytesRead = 0;
    uint64_t fileSize = 0;
};

class RawDataReplay {
public:
    // Results of step().
    static constexpr int kNoFile = -1;
    static constexpr int kNoRecord = -2;

    explicit RawDataReplay(const platform::IClock& clock = platform::SystemClock::instance());

    // Closes any open file, opens the UTF-8 path for reading and starts the
    // pacing now (the first record's delay counts from here), whether or not
    // the open succeeded. What is not a regular file is refused (logged
    // once). The file is opened before step()'s lock is taken.
    bool open(const std::string& path);

    // One replay step into a block of kReplayBlockSize bytes:
    //   kNoFile    no open file;
    //   kNoRecord  the next byte is not 'W' (end of file included); the file
    //              is closed at once;
    //   64         a record: waits until its delay has passed since the
    //              previous record was read, then reads its frame into the
    //              first 64 bytes. A record cut short keeps the block's
    //              earlier bytes for the ones missing.
    // The caller pauses on a negative result.
    int step(uint8_t* block) {
        bool waited = false;
        return step(block, waited);
    }
    // The same; waited tells whether the record waited for its delay.
    int step(uint8_t* block, bool& waited);

    void close();
    bool isOpen() const;
    ReplayProgress progress() const;
    // The headset sample recorded beside the record the last step delivered
    // (core/imu_sidecar_reader.h), when there is one.
    std::optional<HeadImuRecord> recordedInertialSample() const;
    // Why the sidecar of the open replay was refused; empty while it is
    // taken or when there is none.
    std::string inertialSamplesRefusal() const;

private:
    // Closes a file taken out of the object, outside its lock.
    static void closeFile(FileHandle file);
    // Under the lock, before a record's frame is read: whether the record
    // after it may wait for its delay (and so needs this record's time).
    bool nextRecordMayWait() const;

    const platform::IClock& m_Clock;
    mutable std::mutex m_Mutex;
    FileHandle m_File;
    ReplayBuffer m_ReadAhead;  // of m_File
    ImuSidecarReader m_Imu;    // beside m_File
    int64_t m_LastReplayTime = 0;  // ticks
    // Written under m_Mutex, read without it: a step holds the lock through
    // its record's delay, and a look at the progress must not wait for that.
    std::atomic<uint64_t> m_BytesRead{0};
    std::atomic<uint64_t> m_FileSize{0};
};

}  // namespace kelo
