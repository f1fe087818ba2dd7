// File replay in process with delay 0: the library's work loop replays a
// recording of the kit's enciphered frames (data check and publishing on)
// beside a floor that reads the same file with fread, one 66-byte record at
// a time, and runs the USB entry's floor on each frame.
#include <zmq.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "figures.h"
#include "floors/decode_floor.h"
#include "floors/publication_floor.h"
#include "kelo/kelodevice.h"
#include "kit_streams.h"
#include "library_setup.h"
#include "support/free_ports.h"
#include "wire/raw_record.h"

namespace kelo::bench {
namespace {
constexpr floor::CipherKey kKey{};
constexpr size_t kSequenceByte = 4;
constexpr auto kPoll = std::chrono::microseconds(500);
// One deadline covers both waits of a library batch, for the first record and for the last, so a
// replay that never starts or never ends cannot hang the run.
constexpr double kBatchTimeoutSeconds = 60.0;

// Record i holds frame i modulo the number of frames, so a long recording repeats the frames from
// the start. Asking for 0 records gives an empty file and never touches frames; otherwise frames
// must not be empty, or the modulo divides by zero.
bool writeRecording(const std::string& path, const std::vector<Frame>& frames, size_t records) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = true;
    for (size_t i = 0; i < records && ok; ++i) {
        const RawRecord record = makeRawRecord(0, frames[i % frames.size()]);
        ok = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    }
    // fclose stands first so that the file is closed even after a failed write; its result counts
    // too, because buffered bytes may only be written out there.
    return std::fclose(file) == 0 && ok;
}

KeloLinkCounters counters() {
    KeloLinkCounters c{};
    KeloGetLinkCounters(&c);
    return c;
}
}  // namespace

int replayFigure(const Options& options) {
    const char* id = "replay";
    prepareProcess();
    const std::vector<Frame> frames = currentKitFrames(360);
    const size_t records = std::max<size_t>(options.replayRecords, 1000);
    const std::string path = scratchFolder() + "/replay.raw";
    if (!writeRecording(path, frames, records)) return failed(options, id, "the recording could not be written");
    const uint64_t bytes = uint64_t(records) * kRawRecordSize;
    const std::wstring widePathName = widePath(path);
    std::string reason;
    // Opened on an empty recording: the batches' replays are the only ones.
    const std::string empty = scratchFolder() + "/empty.raw";
    if (!writeRecording(empty, frames, 0) || !openLibrary(OpenMode::File, freeLibraryPorts(), reason, empty))
        return failed(options, id, reason);
    zmq::context_t zmqContext;
    const auto publication =
        floor::PublicationFloor::open(scratchFolder(), "floor-record", zmqContext.handle(), kelo::test::freeTcpPort());
    if (!publication) return failed(options, id, "the publication floor's files or socket could not be set up");
    PublicationCounter published;

    // A batch is one whole replay, timed from its first record read to its
    // last; the loop's pause after the previous file falls before it.
    bool stalled = false;
    uint8_t lastRightSequence = 0;
    // Progress is seen only by polling replayBytesRead. The counter has to start again from 0 for
    // each file: if it already stands at the full size when timing begins, the batch counts as
    // stalled.
    const Batch libraryBatch = [&](size_t) {
        EnalebFileDataMode(widePathName.c_str());
        const double deadline = steadySeconds() + kBatchTimeoutSeconds;
        KeloLinkCounters c = counters();
        while (c.replayBytesRead == 0 && steadySeconds() < deadline) {
            std::this_thread::sleep_for(kPoll);
            c = counters();
        }
        const double start = steadySeconds();
        // Records read before the poll noticed them are left out of the divisor. With 1000 records
        // of 66 bytes, a start at 660 bytes times 990 records.
        const uint64_t startBytes = c.replayBytesRead;
        while (c.replayBytesRead < bytes && steadySeconds() < deadline) {
            std::this_thread::sleep_for(kPoll);
            c = counters();
        }
        // Sticks across batches, so a single one that missed its deadline, or was complete before
        // timing began, fails the whole figure.
        stalled = stalled || c.replayBytesRead < bytes || startBytes >= bytes;
        // The min keeps the unsigned subtraction from wrapping, and the max in the return keeps a
        // batch with nothing left to time from dividing by zero.
        const double recordsTimed = double(bytes - std::min(startBytes, bytes)) / double(kRawRecordSize);
        return (steadySeconds() - start) * 1e9 / std::max(recordsTimed, 1.0);
    };
    // Opening and closing the file fall inside the timed span. A file that does not open gives a
    // count of 0, which the divisor raises to 1.
    const Batch floorBatch = [&](size_t) {
        const double start = steadySeconds();
        std::FILE* file = std::fopen(path.c_str(), "rb");
        RawRecord record;
        Frame block;
        std::array<uint8_t, floor::PublicationFloor::kRecordBytes> out{};
        size_t read = 0;
        while (file && std::fread(record.data(), 1, record.size(), file) == record.size()) {
            ++read;
            if (record[0] != kRawRecordMark) break;
            if (floor::decodeFloor(record.data() + kRawRecordHeader, block.data(), 2, kKey)) {
                // Only byte 0 of the record changes from frame to frame; the rest stays zero.
                // Frames that fail the CRC are neither published nor remembered.
                out[0] = block[kSequenceByte];
                if (block[wire::kDeviceByte] == wire::kDeviceRight) lastRightSequence = block[kSequenceByte];
                publication->publish(out.data());
            }
        }
        if (file) std::fclose(file);
        return (steadySeconds() - start) * 1e9 / double(std::max<size_t>(read, 1));
    };
    BatchPlan plan{options.pairs, 0.0, records};
    // Taken before the batches so that only their publications count; the unsigned difference
    // stays right even if the counter wraps in between.
    const uint32_t before = published.ok() ? published.count() : 0;
    const Interleaved m = interleave(floorBatch, libraryBatch, plan);
    // The last record read is dispatched a moment later.
    const uint32_t expected = uint32_t(records * size_t(plan.pairs + 1));
    // The expected count takes the library batch to run pairs + 1 times: 1000 records and 5 pairs
    // make 6000 publications. The wait ends as soon as they are all in, or after one second.
    const double settleUntil = steadySeconds() + 1.0;
    while (published.ok() && published.count() - before < expected && steadySeconds() < settleUntil)
        std::this_thread::sleep_for(kPoll);
    const uint32_t pulses = published.ok() ? published.count() - before : 0;
    const KeloData last = GetData();
    // Equality catches repeated publications as well as lost ones. A counter that is not ok leaves
    // pulses at 0 and so fails here too.
    if (stalled || pulses != expected)
        return failed(options, id,
                      fmt::format("the library's replay stalled or skipped records ({} publications for {} records)",
                                  pulses, expected));
    if (last.rightHand.sequence != lastRightSequence)
        return failed(options, id, "the library's last replayed right hand differs from the floor's");
    emit(options, ratioRow(id, "ns", m, 1.5,
                           fmt::format("{} records per batch; one publication per record; the library's last "
                                       "right hand is the floor's",
                                       records)));
    return 0;
}

}  // namespace kelo::bench
