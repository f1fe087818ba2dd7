#pragma once
// Fakes for the parts a device context is built from, so a test can build a
// context of its own (not the process singleton) and watch what it does.
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/kelo_winform.h"
#include "support/fake_clock.h"
#include "support/fake_decoder_parts.h"

namespace kelo::test {

using Bytes = std::vector<uint8_t>;

class FakeUsbDev final : public ILibUsbDev {
public:
    bool StartUsbWork(ILibUsbEvent* listener) override;
    void EnableUsbWork() override { ++enables; }
    void DisableUsbWork() override { ++disables; }
    bool IsUsbConnected() override { return connected; }
    bool WriteData(const uint8_t* data, int32_t length) override;
    UsbIds GetUsbIds() override { return ids; }

    std::vector<Bytes> writes() const;

    std::atomic<int> starts{0}, enables{0}, disables{0};
    std::atomic<bool> connected{true};
    std::atomic<bool> writeResult{true};
    UsbIds ids{0x28E9, 0x0303};
    // Called after each write is recorded (outside the fake's lock).
    std::function<void(const Bytes&)> onWrite;
    ILibUsbEvent* listener = nullptr;

private:
    mutable std::mutex m_Mutex;
    std::vector<Bytes> m_Writes;
};

class FakeUdp final : public IUdpReceiver {
public:
    // Queued results of RecUdpData: bytes to put into the block (empty: the
    // result -1 as after a time-out).
    void push(Bytes datagram, uint32_t kind = 0, Bytes payload = {});
    // Queues one read that returns 0 (nothing to dispatch).
    void pushEmptyRead();
    std::atomic<int> emptyReads{0};
    int RecUdpData(uint8_t* block, uint32_t& kind, const uint8_t*& payload) override;
    void ResetPeer() override { ++resets; hasPeer = false; }
    void SetAllowedPeer(const std::string& ip) override;
    bool HasPeer() const override { return hasPeer; }
    bool SendToPeer(const uint8_t* data, size_t length) override;
    bool EnsureBound() override { ++ensureBounds; return true; }
    void ReleasePort() override { ++releases; }

    std::vector<Bytes> sends() const;
    std::string allowedPeer() const;

    std::atomic<bool> hasPeer{false};
    std::atomic<int> resets{0};
    std::atomic<int> ensureBounds{0}, releases{0};
    std::atomic<int> reads{0};
    // Most callers inside RecUdpData at one time (two loops would make it 2).
    std::atomic<int> maxConcurrentReads{0};

private:
    struct Entry {
        Bytes datagram;
        uint32_t kind;
        Bytes payload;
        bool empty = false;
    };
    mutable std::mutex m_Mutex;
    std::deque<Entry> m_Queue;
    Bytes m_Payload;
    std::vector<Bytes> m_Sends;
    std::string m_AllowedPeer;
    std::atomic<int> m_InFlight{0};
};

class FakeZmq final : public IZmqContext {
public:
    explicit FakeZmq(ClientEvents& clientEvents) : events(clientEvents) {}
    bool IsInitialized() const override { return initialized; }
    bool Init() override { ++inits; initialized = initResult.load(); return initResult; }
    void Start() override { ++starts; }
    void Stop() override { ++stops; }
    IPublisher& publisher() override { return fakePublisher; }
    bool SendNeedUpdateMask(uint32_t mask) override {
        needUpdateMasks.push_back(mask);
        return true;
    }

    ClientEvents& events;
    std::vector<uint32_t> needUpdateMasks;
    FakePublisher fakePublisher;
    std::atomic<bool> initialized{false};
    std::atomic<bool> initResult{true};
    std::atomic<int> inits{0}, starts{0}, stops{0};
};

// Records which entry each frame reached.
class FakeDecoder final : public IFrameDecoder {
public:
    explicit FakeDecoder(IHeadImuSource& headImu) : m_HeadImu(headImu) {}
    void DevodeData69(uint8_t* frame) override {
        const HeadImuRecord imu = m_HeadImu.headImuRecord();
        note("69", frame, 64, &imu);
    }
    void DecodeHandFrame(uint8_t* frame) override { note("hand", frame, 64); }
    void DecodeSplitFrame(uint8_t* frame) override { note("split", frame, 64); }
    void DevodeData55(const uint8_t* record, size_t length) override { note("55", record, length); }
    void ResetConfigs() override { note("ResetConfigs", nullptr, 0); }
    void ResetData() override { note("ResetData", nullptr, 0); }
    void EnableDataCheck(bool on) override { dataCheck = on; }
    bool IsDataCheckEnabled() const override { return dataCheck; }
    void SetFrameKey(const xxtea::Key& key) override { frameKey = key; }

    struct Call {
        std::string entry;
        Bytes bytes;
        HeadImuRecord imu{};  // the inertial sample a 0x69 frame came with
    };
    std::vector<Call> calls() const;
    std::vector<std::string> entries() const;

    std::atomic<bool> dataCheck{false};
    xxtea::Key frameKey{};

private:
    void note(const char* entry, const uint8_t* bytes, size_t length, const HeadImuRecord* imu = nullptr);
    IHeadImuSource& m_HeadImu;
    mutable std::mutex m_Mutex;
    std::vector<Call> m_Calls;
};

// A context with fakes everywhere; the fakes stay reachable through the fields.
// Without makeGate the context has no command gate (its queries are not spaced).
struct FakeContext {
    explicit FakeContext(const platform::IClock* clock = nullptr,
                         std::function<std::shared_ptr<MemoryShared>()> makeGate = {});
    std::shared_ptr<FakeUsbDev> usb = std::make_shared<FakeUsbDev>();
    FakeUdp* udp = nullptr;
    FakeZmq* zmq = nullptr;
    FakeDecoder* decoder = nullptr;
    std::unique_ptr<KELO_WinForm> context;
};

// Polls cond until it holds or the deadline passes; true when it held.
bool waitFor(const std::function<bool()>& cond, int timeoutMs = 5000);

}  // namespace kelo::test
