#include "imu_sidecar_summary.h"

#include <cstdio>
#include <vector>

#include "core/file_handle.h"
#include "core/raw_data_file.h"
#include "library_output.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace kelodev {
namespace {
// Time that passes only when it is slept on: the replay's delays cost nothing.
class SleeplessClock final : public kelo::platform::IClock {
public:
    int64_t ticks() const override { return m_Ticks; }
    int64_t steadyNs() const override { return m_Ticks * 100; }
    int64_t steadyMs() const override { return m_Ticks / kelo::platform::kTicksPerMs; }
    void sleepFor(int64_t ms) const override { m_Ticks += ms * kelo::platform::kTicksPerMs; }

private:
    mutable int64_t m_Ticks = 0;
};

std::optional<kelo::ImuSidecarSample> sampleAt(std::FILE* file, uint64_t index) {
    kelo::ImuSidecarSampleBytes bytes{};
    const uint64_t offset = kelo::kImuSidecarHeaderSize + index * kelo::kImuSidecarSampleSize;
    if (std::fseek(file, long(offset), SEEK_SET) != 0 || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return std::nullopt;
    return kelo::decodeImuSidecarSample(bytes);
}

// What the file holds, read without the library: its size, and with a
// header of this format its whole samples, the first and the last.
void readSamples(kelo::platform::OpenedFile& opened, ImuSidecarSummary& s) {
    const kelo::platform::FileSize size = opened.file.size();
    if (!size.ok()) return;
    s.bytes = size.bytes;
    kelo::FileHandle file(opened.file.intoStream("rb", opened));
    kelo::ImuSidecarHeaderBytes header{};
    if (!file || std::fread(header.data(), 1, header.size(), file.get()) != header.size() ||
        !kelo::imuSidecarHeaderFault(header).empty())
        return;
    s.samples = (size.bytes - kelo::kImuSidecarHeaderSize) / kelo::kImuSidecarSampleSize;
    if (*s.samples == 0) return;
    s.first = sampleAt(file.get(), 0);
    s.last = sampleAt(file.get(), *s.samples - 1);
}

// The library's own replay of the recording, at disk speed: the sample file
// is checked when it opens, and each sample's frame check when its record
// comes. Empty when every check passed.
std::string libraryRefusal(const std::string& recordingPath) {
    // The library's own lines (its warning among them) go where the other
    // commands send them, not into the summary.
    LibraryOutput output("");
    SleeplessClock clock;
    kelo::RawDataReplay replay(clock);
    replay.open(recordingPath);
    std::vector<uint8_t> block(kelo::kReplayBlockSize);
    while (replay.inertialSamplesRefusal().empty() && replay.step(block.data()) > 0) {
    }
    std::string refusal = replay.inertialSamplesRefusal();
    replay.close();
    return refusal;
}
}  // namespace

ImuSidecarSummary summariseImuSidecar(const std::string& recordingPath) {
    ImuSidecarSummary s;
    s.path = kelo::imuSidecarPath(recordingPath);
    // Present as the library's replay sees it: anything under the name but a
    // link to nothing.
    kelo::platform::OpenedFile opened = kelo::platform::File::openForReading(s.path);
    if (opened.refusal == kelo::platform::FileRefusal::Missing) return s;
    s.present = true;
    if (opened.ok()) readSamples(opened, s);
    s.refusal = libraryRefusal(recordingPath);
    s.accepted = s.refusal.empty();
    return s;
}

}  // namespace kelodev
