#include "recording_decoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/logging.h"
#include "core/kelo_winform.h"
#include "core/replay_buffer.h"
#include "library_path.h"
#include "live_command.h"
#include "platform/clock.h"
#include "platform/log_files.h"
#include "wire/raw_record.h"

namespace kelodev {
namespace {
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerTick = 100;
// The clock does not start at 0: parts of the library take 0 for "never".
constexpr int64_t kStartNs = 60 * 1000 * kNsPerMs;
// The file mode pauses a second once a file has ended (or could not be
// read); no record's delay is that long.
constexpr int64_t kEndOfFilePauseMs = 1000;
// Once the file has ended, the loop idles on real time until it is closed.
constexpr int64_t kIdleAfterEndMs = 20;

// Time that passes only when something waits on it: the file mode's wait
// for a record's delay moves it on at once. The pause after the end of the
// file ends the decoding.
class RecordingClock final : public kelo::platform::IClock {
public:
    int64_t ticks() const override { return m_StartTicks + steadyNs() / kNsPerTick; }
    int64_t steadyNs() const override { return kStartNs + m_ElapsedNs.load(std::memory_order_relaxed); }
    int64_t steadyMs() const override { return steadyNs() / kNsPerMs; }
    void sleepFor(int64_t ms) const override {
        if (ms >= kEndOfFilePauseMs) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Ended = true;
            m_EndSeen.notify_all();
        }
        if (ended()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, kIdleAfterEndMs)));
            return;
        }
        if (ms > 0) m_ElapsedNs.fetch_add(ms * kNsPerMs, std::memory_order_relaxed);
    }
    void waitForEnd() const {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_EndSeen.wait(lock, [this] { return m_Ended; });
    }

private:
    bool ended() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Ended;
    }

    const int64_t m_StartTicks = kelo::platform::SystemClock::instance().ticks();
    mutable std::atomic<int64_t> m_ElapsedNs{0};
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_EndSeen;
    mutable bool m_Ended = false;
};

// No receiver: a file's records only, even with one plugged in.
class NoReceiver final : public kelo::ILibUsbDev {
public:
    bool StartUsbWork(ILibUsbEvent*) override { return true; }
    void EnableUsbWork() override {}
    void DisableUsbWork() override {}
    bool IsUsbConnected() override { return false; }
    bool WriteData(const uint8_t*, int32_t) override { return false; }
    kelo::UsbIds GetUsbIds() override { return {}; }
};

// The records of the file in step with the replay, read a second time: the
// kind and the time of the frame the library has just read.
class RecordTrail {
public:
    explicit RecordTrail(const std::string& path) : m_File(std::fopen(path.c_str(), "rb"), &std::fclose) {}

    // Reads on to record n (1-based; never back).
    void advanceTo(uint64_t n) {
        for (; m_Record < n && m_File; ++m_Record) {
            kelo::RawRecord record{};
            if (m_Buffer.read(m_File.get(), record.data(), record.size()) < kelo::kRawRecordHeader) return;
            m_TimeMs += std::max(0, int(int8_t(record[1])));
            m_Kind = record[kelo::kRawRecordHeader];
        }
    }
    uint64_t timeMs() const { return m_TimeMs; }
    uint8_t kind() const { return m_Kind; }

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_File;
    kelo::ReplayBuffer m_Buffer;
    uint64_t m_Record = 0;
    uint64_t m_TimeMs = 0;
    uint8_t m_Kind = 0;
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

DecodeResult decodeRecording(const std::string& path, uint64_t playedBytes, bool dataCheck,
                             const std::function<void(const DecodedRecord&)>& onRecord) {
    const std::wstring widePath = libraryPathOrFail(path);
    kelo::log::installDeviceLogger(kelo::platform::logFileEventHandlers());
    RecordingClock clock;
    kelo::ContextParts parts = kelo::defaultContextParts();
    parts.clock = &clock;
    parts.makeUsb = [] { return std::make_shared<NoReceiver>(); };
    DecodeResult result;
    uint64_t bytesRead = 0;
    {
        auto context = std::make_unique<kelo::KELO_WinForm>(parts);
        RecordTrail trail(path);
        DecodedRecord current;
        // Called on the library's work thread, right after the frame that
        // published the record was read.
        RecordListener listener([&](const KeloData& record) {
            ++result.records;
            current.frame = (context->replayProgress().bytesRead + kelo::kRawRecordSize - 1) / kelo::kRawRecordSize;
            trail.advanceTo(current.frame);
            current.timeMs = double(trail.timeMs());
            current.kind = trail.kind();
            current.record = &record;
            onRecord(current);
        });
        context->SetDeviceEventListener(&listener);
        context->EnableDataCheck(dataCheck);
        context->EnalebFileDataMode(widePath.c_str());
        context->openKeloDeviceNoZMQ();
        clock.waitForEnd();
        context->closeKeloDevice();
        bytesRead = context->replayProgress().bytesRead;
        result.crcDrops = context->GetLinkCounters().crcDrops;
        result.frames = std::min(bytesRead, playedBytes) / kelo::kRawRecordSize +
                        (std::min(bytesRead, playedBytes) % kelo::kRawRecordSize > 0 ? 1 : 0);
        // Destroyed before the listener: its work loop ends first.
        context.reset();
    }
    if (bytesRead < playedBytes)
        fail("the library stopped reading " + path + " after " + std::to_string(bytesRead) + " of " +
             std::to_string(playedBytes) + " bytes (its log, devicelog.log, says why)");
    return result;
}

}  // namespace kelodev
