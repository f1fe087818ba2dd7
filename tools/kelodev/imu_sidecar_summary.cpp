#include "imu_sidecar_summary.h"

#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/sinks/sink.h>

#include "base/logging.h"
#include "core/file_handle.h"
#include "core/raw_data_file.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace kelodev {
namespace {
// The library says why it refuses a sample file in its warning only:
// "headset samples FILE refused: REASON; the replay goes on without them".
constexpr std::string_view kSamplesRefusedEnd = "; the replay goes on without them";

// The library's log lines for the life of the object, kept instead of
// written (the console would mix them into the tool's output). Only while
// no thread of the library runs (inspect starts none): the logger's sinks
// are not guarded against a line written meanwhile.
class LibraryLogCapture {
public:
    LibraryLogCapture() : m_Logger(kelo::log::logHandle()), m_Saved(m_Logger->sinks()) {
        m_Logger->sinks() = {m_Sink};
    }
    ~LibraryLogCapture() { m_Logger->sinks() = m_Saved; }
    LibraryLogCapture(const LibraryLogCapture&) = delete;
    LibraryLogCapture& operator=(const LibraryLogCapture&) = delete;

    // The reason of the library's refusal of the sample file at path, if it refused it.
    std::string samplesRefusal(const std::string& path) const {
        const std::string start = "headset samples " + path + " refused: ";
        for (const std::string& line : m_Sink->lines) {
            const size_t at = line.find(start);
            const size_t end = line.rfind(kSamplesRefusedEnd);
            if (at != std::string::npos && end != std::string::npos && end >= at + start.size())
                return line.substr(at + start.size(), end - at - start.size());
        }
        return {};
    }

private:
    struct KeptLines final : spdlog::sinks::sink {
        void log(const spdlog::details::log_msg& message) override {
            lines.emplace_back(message.payload.data(), message.payload.size());
        }
        void flush() override {}
        void set_pattern(const std::string&) override {}
        void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
        std::vector<std::string> lines;
    };

    std::shared_ptr<spdlog::logger> m_Logger;
    std::vector<spdlog::sink_ptr> m_Saved;
    std::shared_ptr<KeptLines> m_Sink = std::make_shared<KeptLines>();
};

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
std::string libraryRefusal(const std::string& recordingPath, const std::string& samplesPath) {
    LibraryLogCapture log;
    SleeplessClock clock;
    kelo::RawDataReplay replay(clock);
    replay.open(recordingPath);
    if (std::string refusal = log.samplesRefusal(samplesPath); !refusal.empty()) return refusal;
    std::vector<uint8_t> block(kelo::kReplayBlockSize);
    while (replay.step(block.data()) > 0) {
    }
    replay.close();
    return log.samplesRefusal(samplesPath);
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
    s.refusal = libraryRefusal(recordingPath, s.path);
    s.accepted = s.refusal.empty();
    return s;
}

}  // namespace kelodev
