/*
 * Checks the raw data file from both sides: what the recorder writes and what the replay hands
 * back, byte by byte and in time. A record is 66 bytes: the mark 'W', a signed delay in
 * milliseconds and a 64-byte frame. The helpers build such records in memory, so recordings are
 * compared with them and replay files are made from them without either class checking the other.
 * Most replay tests run on a fake clock, which makes the waits exact and instant. The last test
 * drives both through a whole context while frames keep arriving.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/logging.h"
#include "core/raw_data_file.h"
#include "support/fake_context_parts.h"
#include "support/file_bytes.h"
#include "support/hang_guard.h"
#include "support/planted_entries.h"

using kelo::RawDataRecorder;
using kelo::RawDataReplay;
using kelo::test::HangGuard;
using kelo::test::PlantedEntry;
using kelo::test::readFile;
using kelo::test::waitFor;
using kelo::test::writeFile;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {
// Time advances only when the code under test sleeps (or the test says so).
class FakeClock final : public kelo::platform::IClock {
public:
    int64_t ticks() const override { return m_Ticks.load(); }
    // One tick is 100 ns, so ticks times 100 are nanoseconds.
    int64_t steadyNs() const override { return m_Ticks.load() * 100; }
    int64_t steadyMs() const override { return m_Ticks.load() / kelo::platform::kTicksPerMs; }
    // Returns at once and moves the time on instead. The interface makes it const, hence the
    // mutable counters; they are atomic because one test steps the replay on a second thread.
    void sleepFor(int64_t ms) const override {
        m_SleptMs += ms;
        m_Ticks += ms * kelo::platform::kTicksPerMs;
    }
    // Moves the time without adding to sleptMs(), so a test can tell time that passed outside from
    // time the replay waited.
    void advanceMs(int64_t ms) { m_Ticks += ms * kelo::platform::kTicksPerMs; }
    int64_t nowMs() const { return m_Ticks.load() / kelo::platform::kTicksPerMs; }
    int64_t sleptMs() const { return m_SleptMs.load(); }

private:
    // Starts at a large value, so code that took a zero time for "not set" or measured from zero
    // would not pass by chance.
    mutable std::atomic<int64_t> m_Ticks{1'700'000'000LL * kelo::platform::kTicksPerSecond};
    mutable std::atomic<int64_t> m_SleptMs{0};
};

// Byte i is seed + 3i modulo 256: seed 0x10 gives 0x10, 0x13, 0x16 and so on up to 0xCD at byte
// 63. Frames with different seeds differ in every byte, and byte 1 is always byte 0 plus 3, which
// the threaded replay test uses to spot a shifted frame.
Bytes frameOf(uint8_t seed) {
    Bytes frame(64);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(seed + i * 3);
    return frame;
}

// The delay is stored as its two's complement byte, so -5 becomes 0xFB. The frame is taken at the
// length given, without padding.
Bytes record(int8_t delay, const Bytes& frame) {
    Bytes out{'W', uint8_t(delay)};
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

// Warnings written through the library's log while alive.
class WarnCapture {
public:
    // Keeps the last 16 lines of level warn and above.
    WarnCapture() : m_Sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16)) {
        m_Sink->set_level(spdlog::level::warn);
        kelo::log::logHandle()->sinks().push_back(m_Sink);
    }
    // Removes whichever sink is last, so captures must end in the reverse order of their making,
    // and nothing else may add a sink that outlives one.
    ~WarnCapture() { kelo::log::logHandle()->sinks().pop_back(); }
    std::vector<std::string> lines() const { return m_Sink->last_formatted(); }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_Sink;
};

// Planted where a recording or a replay file is expected, in a folder of
// the test's own: every kind the system has, and its device names.
std::vector<PlantedEntry> plantNonRegularFiles(const std::string& folder) {
    fs::create_directory(folder);
    std::vector<PlantedEntry> entries;
    for (const auto& kind : kelo::test::plantableKinds()) entries.push_back(kind.plant(folder + "/" + kind.name + ".raw"));
    for (PlantedEntry& device : kelo::test::deviceEntries(folder)) entries.push_back(std::move(device));
    return entries;
}

// A disk that fills up: gWholeWrites writes go through, then gPartialBytes
// bytes of the next, then ENOSPC.
std::atomic<int> gWholeWrites{0};
std::atomic<size_t> gPartialBytes{0};
// Stands in for the recorder's write function. The counts are globals because the test sets them
// from outside after the recorder has been built with it.
kelo::platform::FileOutcome fillingDiskWrite(kelo::platform::File& file, std::span<const uint8_t> bytes) {
    if (gWholeWrites > 0) {
        --gWholeWrites;
        return file.writeAll(bytes);
    }
    // The exchange lets the partial write happen once; later calls fail without writing. The min
    // keeps first() within the span, since asking for more than it holds is undefined.
    if (size_t partial = gPartialBytes.exchange(0)) file.writeAll(bytes.first(std::min(bytes.size(), partial)));
    return {kelo::platform::FileRefusal::Failed, ENOSPC};
}
}  // namespace

// ---- recorder ----

TEST(RawDataRecorder, ThreeFramesMakeExactly198BytesOfMarkZeroFrame) {
    RawDataRecorder recorder;
    ASSERT_TRUE(recorder.open("three.raw"));
    // A work-thread block is 512 bytes; only its first 64 are a frame.
    Bytes block = frameOf(0x10);
    // The filler 0xEE would show in the file if more than the first 64 bytes were recorded.
    block.resize(512, 0xEE);
    recorder.write(block);
    recorder.write(frameOf(0x69));
    recorder.write(frameOf(0xAC));
    recorder.stop();

    Bytes expected{'W', 0x00};
    expected.insert(expected.end(), block.begin(), block.begin() + 64);
    expected.push_back('W');
    expected.push_back(0x00);
    Bytes second = frameOf(0x69);
    expected.insert(expected.end(), second.begin(), second.end());
    expected.push_back('W');
    expected.push_back(0x00);
    Bytes third = frameOf(0xAC);
    expected.insert(expected.end(), third.begin(), third.end());

    Bytes file = readFile("three.raw");
    ASSERT_EQ(file.size(), 198u);
    EXPECT_EQ(file, expected);
}

TEST(RawDataRecorder, OpenEmptiesAnExistingFileAndShortBlocksArePadded) {
    // The old file is longer than the one record written over it, 500 bytes against 66, so old
    // bytes left at the end would fail the comparison.
    writeFile("old.raw", Bytes(500, 0x57));
    RawDataRecorder recorder;
    ASSERT_TRUE(recorder.open("old.raw"));
    recorder.write(Bytes{0x69, 0x01});
    recorder.stop();
    // Zeros everywhere but the mark and the two bytes given: the delay at offset 1 and the 62
    // missing frame bytes are all expected to be 0.
    Bytes expected(66, 0);
    expected[0] = 'W';
    expected[2] = 0x69;
    expected[3] = 0x01;
    EXPECT_EQ(readFile("old.raw"), expected);
}

TEST(RawDataRecorder, SecondOpenKeepsFirstFileButStopsAddingUntilStop) {
    RawDataRecorder recorder;
    ASSERT_TRUE(recorder.open("first.raw"));
    recorder.write(frameOf(1));
    // The refused open has an effect all the same: it switches recording off, so the frame written
    // next is dropped, while the first file stays as it was until stop().
    EXPECT_FALSE(recorder.open("second.raw"));
    EXPECT_FALSE(fileExists("second.raw"));
    EXPECT_FALSE(recorder.isRecording());
    recorder.write(frameOf(2));
    recorder.stop();
    EXPECT_EQ(readFile("first.raw"), record(0, frameOf(1)));

    // After the stop a new recording starts normally.
    ASSERT_TRUE(recorder.open("second.raw"));
    recorder.write(frameOf(3));
    recorder.stop();
    EXPECT_EQ(readFile("second.raw"), record(0, frameOf(3)));
    // Stopping twice, or without a file, does nothing.
    recorder.stop();
}

TEST(RawDataRecorder, PathThatCannotBeOpenedLeavesRecordingOffWithOneWarning) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    sink->set_level(spdlog::level::warn);
    kelo::log::logHandle()->sinks().push_back(sink);

    RawDataRecorder recorder;
    EXPECT_FALSE(recorder.open("no-such-folder/rec.raw"));
    EXPECT_FALSE(recorder.isRecording());
    recorder.write(frameOf(1));
    recorder.stop();
    EXPECT_FALSE(fileExists("no-such-folder/rec.raw"));

    auto lines = sink->last_formatted();
    // The write and the stop that follow the failed open must not add warnings of their own.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no-such-folder/rec.raw"), std::string::npos);
    kelo::log::logHandle()->sinks().pop_back();
}

TEST(RawDataRecorder, WhatIsNotARegularFileIsRefusedAtOnceWithOneWarning) {
    // Opening a FIFO can block until its other end is opened, so a recorder that does not refuse
    // it would hang here.
    HangGuard guard;
    for (const PlantedEntry& entry : plantNonRegularFiles("planted-for-recording")) {
        const std::string& path = entry.path;
        SCOPED_TRACE(path);
        // Made anew in each round, so the count of one warning holds for this entry alone.
        WarnCapture warnings;
        RawDataRecorder recorder;
        EXPECT_FALSE(recorder.open(path));
        EXPECT_FALSE(recorder.isRecording());
        recorder.write(frameOf(1));
        recorder.stop();
        auto lines = warnings.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(path + ": not a regular file"), std::string::npos) << lines[0];
        // Refused, not replaced.
        EXPECT_TRUE(entry.leftInPlace());
    }
}

TEST(RawDataRecorder, FailedWriteEndsTheFileAtTheLastWholeRecord) {
    struct Case {
        const char* name;
        // A record is 66 bytes, so 65 leaves it one byte short: the longest tail that still has to
        // be cut off.
        size_t partialBytes;  // of the fourth record, before the disk is full
    } cases[] = {{"nothing of the fourth", 0}, {"30 bytes of the fourth", 30}, {"all but one byte", 65}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WarnCapture warnings;
        RawDataRecorder recorder(fillingDiskWrite);
        ASSERT_TRUE(recorder.open("full.raw"));
        // Set after open(), and counted in calls: the test relies on each record going out in a
        // single write.
        gWholeWrites = 3;
        gPartialBytes = c.partialBytes;
        // Frames 1 to 3 go through and the fourth fails. Frames 5 and 6 must be ignored: tried
        // again, they would fail too and could each add a warning.
        for (uint8_t i = 1; i <= 6; ++i) recorder.write(frameOf(i));
        EXPECT_FALSE(recorder.isRecording());
        recorder.stop();
        // 198 bytes in each case, so the 30 or 65 bytes of the fourth record are gone from the
        // file again.
        EXPECT_EQ(readFile("full.raw"), concat({record(0, frameOf(1)), record(0, frameOf(2)), record(0, frameOf(3))}));
        auto lines = warnings.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("raw data recording write failed: " + std::string(std::strerror(ENOSPC))), std::string::npos)
            << lines[0];
    }
}

TEST(RawDataRecorder, StopAndRestartDuringConcurrentWritesLeaveWholeRecords) {
    RawDataRecorder recorder;
    std::atomic<bool> done{false};
    const Bytes frame = frameOf(0x69);
    // Writes without a break, also between a stop and the next open, so opens and stops fall at
    // arbitrary points of a write.
    std::thread writer([&] {
        while (!done) recorder.write(frame);
    });
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        paths.push_back("concurrent" + std::to_string(i) + ".raw");
        ASSERT_TRUE(recorder.open(paths.back()));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        recorder.stop();
    }
    done = true;
    writer.join();

    const Bytes one = record(0, frame);
    for (const auto& path : paths) {
        Bytes file = readFile(path);
        // An empty file passes too: the writer may not have had its turn within the 2 ms.
        ASSERT_EQ(file.size() % one.size(), 0u) << path;
        for (size_t at = 0; at < file.size(); at += one.size())
            ASSERT_TRUE(std::equal(one.begin(), one.end(), file.begin() + long(at))) << path << " @" << at;
    }
}

// ---- replay ----

struct ReplayCase {
    const char* name;
    Bytes file;
    // 64 is a frame delivered, -2 (kNoRecord) the step that meets the end or a bad mark and closes
    // the file, and -1 (kNoFile) each step after that.
    std::vector<int> results;  // of successive steps
    Bytes firstBlockPrefix;    // block content after the first step
};

TEST(RawDataReplay, StepResultsForEmptyCorruptAndCutShortFiles) {
    const Bytes f = frameOf(0x40);
    const Bytes earlier(16, 0xEE);  // what the block held before
    Bytes cut10 = concat({Bytes{'W', 0}, Bytes(f.begin(), f.begin() + 10)});
    // The ten frame bytes present are copied and the rest of the block keeps its old content, so a
    // short frame is not padded with zeros as in recording.
    Bytes cutExpect = concat({Bytes(f.begin(), f.begin() + 10), Bytes(6, 0xEE)});

    const ReplayCase cases[] = {
        {"empty", {}, {-2, -1, -1}, earlier},
        {"first byte not W", concat({Bytes{'X', 0}, f}), {-2, -1}, earlier},
        {"corrupt second record", concat({record(0, f), Bytes{'V', 0}, f}), {64, -2, -1}, Bytes(f.begin(), f.begin() + 16)},
        {"cut short in the frame", cut10, {64, -2, -1}, cutExpect},
        {"cut short after the mark", Bytes{'W'}, {64, -2, -1}, earlier},
        {"two whole records", concat({record(0, f), record(0, f)}), {64, 64, -2, -1}, Bytes(f.begin(), f.begin() + 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("case.raw", c.file);
        FakeClock clock;
        RawDataReplay replay(clock);
        ASSERT_TRUE(replay.open("case.raw"));
        uint8_t block[kelo::kReplayBlockSize];
        std::fill(std::begin(block), std::end(block), 0xEE);
        std::vector<int> results;
        for (size_t i = 0; i < c.results.size(); ++i) {
            results.push_back(replay.step(block));
            // Compared after the first step only, before later steps can touch the block.
            if (i == 0) {
                EXPECT_TRUE(std::equal(c.firstBlockPrefix.begin(), c.firstBlockPrefix.end(), block));
            }
        }
        EXPECT_EQ(results, c.results);
        // Each list of results runs past the end of its file, so the replay must have closed it by
        // itself.
        EXPECT_FALSE(replay.isOpen());
        // Nothing beyond the 64 frame bytes is ever written.
        EXPECT_EQ(block[64], 0xEE);
    }
}

// The replay reads ahead in blocks: records that straddle a block's end, and
// a file cut short after several blocks, come out as the file has them.
TEST(RawDataReplay, LongFilesReplayEveryRecordAcrossReadBlocks) {
    // Three read blocks' worth of records and seven more, so the file surely reaches into a fourth
    // block.
    const size_t records = 3 * kelo::ReplayBuffer::kBlockBytes / kelo::kRawRecordSize + 7;
    Bytes file;
    for (size_t i = 0; i < records; ++i) {
        Bytes frame = frameOf(uint8_t(i));
        // frameOf repeats after 256 seeds. With the high part of the index in byte 1, records 0
        // and 256 differ there (0 and 1), so a record skipped or repeated by a whole cycle is
        // noticed.
        frame[1] = uint8_t(i >> 8);
        frame[63] = uint8_t(i * 7);
        file = concat({file, record(0, frame)});
    }
    const Bytes cutFrame = frameOf(0x5A);
    // The tail is 22 bytes: mark, delay and 20 of the 64 frame bytes.
    file = concat({file, Bytes{'W', 0}, Bytes(cutFrame.begin(), cutFrame.begin() + 20)});
    writeFile("long.raw", file);

    FakeClock clock;
    RawDataReplay replay(clock);
    ASSERT_TRUE(replay.open("long.raw"));
    uint8_t block[kelo::kReplayBlockSize];
    for (size_t i = 0; i < records; ++i) {
        ASSERT_EQ(replay.step(block), 64) << "record " << i;
        // The frame of record i without its two leading bytes: for record 1, bytes 68 up to but
        // not including 132.
        const Bytes expected(file.begin() + i * kelo::kRawRecordSize + 2, file.begin() + (i + 1) * kelo::kRawRecordSize);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), block)) << "record " << i;
    }
    ASSERT_EQ(replay.step(block), 64) << "the record cut short";
    EXPECT_TRUE(std::equal(cutFrame.begin(), cutFrame.begin() + 20, block));
    // The tail counts with the 22 bytes it really has and not as a full record of 66.
    EXPECT_EQ(replay.progress().bytesRead, file.size());
    EXPECT_EQ(replay.step(block), RawDataReplay::kNoRecord);
}

TEST(RawDataReplay, ADelayCountsFromTheRecordBeforeWhereverBothLieInTheReadBlocks) {
    // Records without a delay, but for a few of 100 ms: one inside the first
    // read block, one whose head is still in it, and the first one wholly
    // beyond it (the frame before it crosses into the next block).
    const size_t perBlock = kelo::ReplayBuffer::kBlockBytes / kelo::kRawRecordSize;
    // Indices of the records that wait. The delay belongs to the record it is stored in and is
    // waited out before that record is delivered.
    const std::vector<size_t> delayed{5, perBlock - 1, perBlock + 1};
    const size_t records = perBlock + 8;
    Bytes file;
    for (size_t i = 0; i < records; ++i) {
        const bool waits = std::find(delayed.begin(), delayed.end(), i) != delayed.end();
        file = concat({file, record(waits ? 100 : 0, frameOf(uint8_t(i)))});
    }
    writeFile("mixed.raw", file);

    FakeClock clock;
    RawDataReplay replay(clock);
    ASSERT_TRUE(replay.open("mixed.raw"));
    uint8_t block[kelo::kReplayBlockSize];
    for (size_t i = 0; i < records; ++i) {
        const bool waits = std::find(delayed.begin(), delayed.end(), i) != delayed.end();
        const bool beforeOneThatWaits = std::find(delayed.begin(), delayed.end(), i + 1) != delayed.end();
        if (beforeOneThatWaits) clock.advanceMs(30);  // before the record the delay counts from
        if (waits) clock.advanceMs(40);               // after it: counts
        const int64_t slept = clock.sleptMs();
        ASSERT_EQ(replay.step(block), 64) << "record " << i;
        // 40 of the 100 ms have passed since the record before, so 60 are left. Counted from one
        // record further back, the 30 ms would be taken off as well and only 30 waited.
        EXPECT_EQ(clock.sleptMs() - slept, waits ? 60 : 0) << "record " << i;
    }
}

TEST(RawDataReplay, FileOpenedDuringThePauseAfterAFailedStepIsKept) {
    writeFile("bad.raw", Bytes{'X'});
    writeFile("good.raw", record(0, frameOf(9)));
    FakeClock clock;
    RawDataReplay replay(clock);
    ASSERT_TRUE(replay.open("bad.raw"));
    uint8_t block[kelo::kReplayBlockSize] = {};
    // The step has already closed the bad file when it returns. Closing it later, after the
    // caller's pause, would take away the file opened in the meantime.
    ASSERT_EQ(replay.step(block), RawDataReplay::kNoRecord);
    // The caller now pauses; a client switches to another file meanwhile.
    ASSERT_TRUE(replay.open("good.raw"));
    EXPECT_TRUE(replay.isOpen());
    EXPECT_EQ(replay.step(block), 64);
    EXPECT_EQ(block[0], frameOf(9)[0]);
}

TEST(RawDataReplay, UnopenablePathGivesNoFile) {
    FakeClock clock;
    RawDataReplay replay(clock);
    EXPECT_FALSE(replay.open("missing.raw"));
    uint8_t block[kelo::kReplayBlockSize] = {};
    EXPECT_EQ(replay.step(block), RawDataReplay::kNoFile);
    // Without a file the step returns at once; pausing before the next try is left to the caller.
    EXPECT_EQ(clock.sleptMs(), 0);
}

TEST(RawDataReplay, WhatIsNotARegularFileIsRefusedAtOnceWithOneWarning) {
    HangGuard guard;
    FakeClock clock;
    RawDataReplay replay(clock);
    for (const PlantedEntry& entry : plantNonRegularFiles("planted-for-replay")) {
        const std::string& path = entry.path;
        SCOPED_TRACE(path);
        writeFile("good.raw", record(0, frameOf(1)));
        // Opened again in each round, so that the refused open has an earlier file to close.
        ASSERT_TRUE(replay.open("good.raw"));
        // Starts after the good open, so it holds only what the refused open and the step without
        // a file log.
        WarnCapture warnings;
        EXPECT_FALSE(replay.open(path));
        // The earlier file is closed all the same, as for any failed open.
        EXPECT_FALSE(replay.isOpen());
        uint8_t block[kelo::kReplayBlockSize] = {};
        EXPECT_EQ(replay.step(block), RawDataReplay::kNoFile);
        auto lines = warnings.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(path + ": not a regular file"), std::string::npos) << lines[0];
    }
}

TEST(RawDataReplay, DelaysCountFromThePreviousReadAndFromOpen) {
    // Delays 100, 100, 0, -5 and 100 after an outside pause of 300 ms.
    writeFile("paced.raw", concat({record(100, frameOf(1)), record(100, frameOf(2)), record(0, frameOf(3)),
                                   record(-5, frameOf(4)), record(100, frameOf(5))}));
    FakeClock clock;
    RawDataReplay replay(clock);
    // Taken before open(), because the first record's delay counts from there: it is due at 100
    // ms.
    const int64_t start = clock.nowMs();
    ASSERT_TRUE(replay.open("paced.raw"));
    uint8_t block[kelo::kReplayBlockSize] = {};

    ASSERT_EQ(replay.step(block), 64);
    EXPECT_EQ(clock.nowMs() - start, 100);
    EXPECT_EQ(block[0], frameOf(1)[0]);
    ASSERT_EQ(replay.step(block), 64);
    EXPECT_EQ(clock.nowMs() - start, 200);
    EXPECT_EQ(block[0], frameOf(2)[0]);
    ASSERT_EQ(replay.step(block), 64);
    ASSERT_EQ(replay.step(block), 64);
    // The third and fourth records come at 200 ms as well, which makes 200 the moment the fifth
    // one's delay counts from.
    EXPECT_EQ(clock.nowMs() - start, 200);  // 0 and negative delays do not wait

    // The fifth record is due at 300 ms and the clock now stands at 500. The 200 ms of lateness
    // are not made up anywhere; the record simply comes at once.
    clock.advanceMs(300);  // the moment has passed: no wait at all
    const int64_t slept = clock.sleptMs();
    ASSERT_EQ(replay.step(block), 64);
    EXPECT_EQ(clock.sleptMs(), slept);
    EXPECT_EQ(block[0], frameOf(5)[0]);

    // Half the delay gone already: only the rest is waited.
    writeFile("half.raw", record(100, frameOf(6)));
    // Opening a new file restarts the count, so the 40 ms after it are taken off the 100 and 60
    // remain.
    ASSERT_TRUE(replay.open("half.raw"));
    clock.advanceMs(40);
    const int64_t before = clock.nowMs();
    ASSERT_EQ(replay.step(block), 64);
    EXPECT_EQ(clock.nowMs() - before, 60);
}

TEST(RawDataReplay, RealTimeSecondRecordArrivesAbout100msAfterTheFirst) {
    writeFile("real.raw", concat({record(0, frameOf(1)), record(100, frameOf(2))}));
    RawDataReplay replay;
    ASSERT_TRUE(replay.open("real.raw"));
    uint8_t block[kelo::kReplayBlockSize] = {};
    ASSERT_EQ(replay.step(block), 64);
    auto first = std::chrono::steady_clock::now();
    ASSERT_EQ(replay.step(block), 64);
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first);
    // The first time is taken only after step() has returned, a little later than the moment the
    // delay counts from, so the gap may come out slightly below 100 ms.
    EXPECT_GE(gap.count(), 90);
    EXPECT_LT(gap.count(), 1000);  // a loaded machine, but not a lost second
}

TEST(RawDataReplay, ProgressCountsBytesReadAgainstTheFileSize) {
    writeFile("progress.raw", concat({record(0, frameOf(1)), record(0, frameOf(2)), record(0, frameOf(3))}));
    FakeClock clock;
    RawDataReplay replay(clock);
    ASSERT_TRUE(replay.open("progress.raw"));
    EXPECT_EQ(replay.progress().bytesRead, 0u);
    EXPECT_EQ(replay.progress().fileSize, 198u);
    uint8_t block[kelo::kReplayBlockSize] = {};
    replay.step(block);
    replay.step(block);
    // Two records of 66 bytes. The count follows the records delivered and not how far the replay
    // has read ahead, which would already be the whole of this small file.
    EXPECT_EQ(replay.progress().bytesRead, 132u);
    replay.step(block);
    replay.step(block);  // end of file
    // The step at the end closes the file, yet the progress keeps its final value.
    EXPECT_EQ(replay.progress().bytesRead, 198u);
}

TEST(RawDataReplay, ReopenAndCloseWhileAnotherThreadStepsStaySound) {
    Bytes many;
    // The delays are 0, so the stepper runs at full speed and the reopens meet it in the middle of
    // reading.
    for (int i = 0; i < 2000; ++i) many = concat({many, record(0, frameOf(uint8_t(i)))});
    writeFile("many.raw", many);
    FakeClock clock;
    RawDataReplay replay(clock);
    ASSERT_TRUE(replay.open("many.raw"));

    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    std::atomic<bool> unexpected{false};
    std::thread stepper([&] {
        uint8_t block[kelo::kReplayBlockSize];
        while (!done) {
            int r = replay.step(block);
            if (r == 64) {
                ++delivered;
                // Every frame starts on a record boundary: byte 1 is byte 0 + 3.
                if (uint8_t(block[0] + 3) != block[1]) unexpected = true;
            } else if (r != RawDataReplay::kNoFile && r != RawDataReplay::kNoRecord) {
                unexpected = true;
            }
        }
    });
    // The stepper takes its turn on every file before the next reopen. The
    // first count after an open may still come from a step on the file
    // before; the one after it is this file's (unless the stepper has read
    // all of this file and closed it). Polled without sleeping, so that the
    // reopens still come while a file is being read.
    auto steppedOnThisFile = [&](int seen) {
        // Real time, since the fake clock moves only when told to. A stepper that got stuck would
        // otherwise leave this loop spinning for good.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (delivered.load() < seen + 2 && replay.isOpen()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    };
    for (int i = 0; i < 200; ++i) {
        replay.open("many.raw");
        if (!steppedOnThisFile(delivered.load())) {
            // Records the failure and leaves the loop instead of returning, so that the thread is
            // still joined below; destroying a joinable std::thread ends the program.
            ADD_FAILURE() << "no step on the file of reopen " << i;
            break;
        }
        // Every seventh round also closes the file, so the stepper meets a replay without a file
        // as well as one whose file is swapped.
        if (i % 7 == 0) replay.close();
    }
    done = true;
    stepper.join();
    EXPECT_FALSE(unexpected.load());
    EXPECT_GE(delivered.load(), 200);
}

// The frame thread records under the dispatch lock: a client handing the
// context a FIFO (a named pipe on Windows) must neither block there nor stop
// the frames.
TEST(RawDataContext, FifoForRecordingOrReplayDoesNotHoldUpTheFrames) {
    HangGuard guard;
    const PlantedEntry fifo = kelo::test::plantPipe("context.fifo");
    // Ends the test if planting the pipe recorded a failure, while no thread is running yet.
    ASSERT_FALSE(::testing::Test::HasFailure());
    // Widens the path character by character, which is right for plain ASCII names such as this
    // one.
    const std::wstring fifoPath(fifo.path.begin(), fifo.path.end());
    kelo::test::FakeContext fx;
    std::atomic<bool> done{false};
    std::atomic<int> dispatched{0};
    std::thread frames([&] {
        const Bytes frame = [] {
            Bytes f = frameOf(0);
            f[0] = 0x69;
            return f;
        }();
        while (!done) {
            // Blocks for as long as the context holds this call up, so the counter below stops if
            // an open hangs under the lock.
            fx.context->DisPatchData(frame.data(), frame.size());
            ++dispatched;
        }
    });
    auto framesKeepComing = [&] {
        const int seen = dispatched.load();
        // Asks for at least 11 more dispatches, so one that was already under way when the count
        // was taken is not enough to pass.
        return waitFor([&] { return dispatched.load() > seen + 10; });
    };
    fx.context->StartRecRawData(fifoPath.c_str());
    // EXPECT and not ASSERT from here on: returning early would leave the frame thread unjoined.
    EXPECT_TRUE(framesKeepComing());
    fx.context->EnalebFileDataMode(fifoPath.c_str());
    EXPECT_TRUE(framesKeepComing());
    // Called while frames are still coming in, so closing is exercised against a running dispatch
    // too.
    fx.context->closeKeloDevice();
    done = true;
    // The thread uses fx, so it has to end before the context goes out of scope.
    frames.join();
    EXPECT_TRUE(fifo.leftInPlace());
}
