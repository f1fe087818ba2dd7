#include "recording_decoder.h"

#include <atomic>
#include <memory>

#include "base/logging.h"
#include "core/kelo_winform.h"
#include "core/raw_data_file.h"
#include "library_path.h"
#include "platform/clock.h"
#include "platform/log_files.h"

namespace kelodev {
namespace {
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerTick = 100;
// The clock does not start at 0: parts of the library take 0 for "never".
constexpr int64_t kStartNs = 60 * 1000 * kNsPerMs;

// Time that passes only when something waits on it: a wait for a record's
// delay moves it on at once.
class RecordingClock final : public kelo::platform::IClock {
public:
    int64_t ticks() const override { return m_StartTicks + steadyNs() / kNsPerTick; }
    int64_t steadyNs() const override { return kStartNs + m_ElapsedNs.load(std::memory_order_relaxed); }
    int64_t steadyMs() const override { return steadyNs() / kNsPerMs; }
    void sleepFor(int64_t ms) const override {
        if (ms > 0) m_ElapsedNs.fetch_add(ms * kNsPerMs, std::memory_order_relaxed);
    }
    double elapsedMs() const { return double(m_ElapsedNs.load(std::memory_order_relaxed)) / double(kNsPerMs); }

private:
    const int64_t m_StartTicks = kelo::platform::SystemClock::instance().ticks();
    mutable std::atomic<int64_t> m_ElapsedNs{0};
};

class RecordListener final : public IKeloDeviceEvent {
public:
    explicit RecordListener(std::function<void(const KeloData&)> onRecord) : m_OnRecord(std::move(onRecord)) {}
    void OnKeloDriverStarted() override {}
    void OnKeloDriverFinished() override {}
    void OnNewData(KeloData* record) override {
        if (record) m_OnRecord(*record);
    }
    void OnDeviceInfo(unsigned, bool) override {}
    void OnDevCmd(int, unsigned char*) override {}
    void OnCmdSetResult(int, bool, unsigned char*) override {}

private:
    std::function<void(const KeloData&)> m_OnRecord;
};
}  // namespace

DecodeResult decodeRecording(const std::string& path, bool dataCheck,
                             const std::function<void(const DecodedRecord&)>& onRecord) {
    const std::wstring widePath = libraryPathOrFail(path);
    kelo::log::installDeviceLogger(kelo::platform::logFileEventHandlers());
    RecordingClock clock;
    kelo::ContextParts parts = kelo::defaultContextParts();
    parts.clock = &clock;
    auto context = std::make_unique<kelo::KELO_WinForm>(parts);
    DecodeResult result;
    DecodedRecord current;
    RecordListener listener([&](const KeloData& record) {
        ++result.records;
        current.timeMs = clock.elapsedMs();
        current.record = &record;
        onRecord(current);
    });
    context->SetDeviceEventListener(&listener);
    context->EnableDataCheck(dataCheck);
    // The file link is the current one: an Air head frame gets the file
    // mode's inertial sample (the frames alone: a headset at rest), and
    // nothing is recorded. Its own reader is opened but never stepped.
    context->EnalebFileDataMode(widePath.c_str());
    kelo::RawDataReplay replay(clock);
    replay.open(path);
    uint8_t block[kelo::kReplayBlockSize] = {};
    for (int read; (read = replay.step(block)) > 0;) {
        current.frame = ++result.frames;
        current.kind = block[0];
        context->DisPatchData(block, size_t(read));
    }
    context->SetDeviceEventListener(nullptr);
    result.crcDrops = context->GetLinkCounters().crcDrops;
    return result;
}

}  // namespace kelodev
