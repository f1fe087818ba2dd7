/*
 * Stands in for the USB, UDP, ZeroMQ and decoder parts of a device context, so a test can script
 * input and read back what the context did. FakeContext passes factories for these fakes to the
 * context it builds. Received datagrams come from a queue the test fills, while writes, sends and
 * decoder calls are recorded under a mutex and handed out as copies.
 */
#include "support/fake_context_parts.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace kelo::test {

bool FakeUsbDev::StartUsbWork(ILibUsbEvent* l) {
    listener = l;
    ++starts;
    return true;
}

bool FakeUsbDev::WriteData(const uint8_t* data, int32_t length) {
    Bytes written(data, data + length);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Writes.push_back(written);
    }
    // Called after the lock is released, so the callback may call writes() or write again without
    // deadlock. writeResult is read afterwards, so the callback can also decide the result of this
    // very write.
    if (onWrite) onWrite(written);
    return writeResult;
}

std::vector<Bytes> FakeUsbDev::writes() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Writes;
}

void FakeUdp::push(Bytes datagram, uint32_t kind, Bytes payload) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Queue.push_back({std::move(datagram), kind, std::move(payload)});
}

void FakeUdp::pushEmptyRead() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Queue.push_back({{}, 0, {}, true});
}

int FakeUdp::RecUdpData(uint8_t* block, uint32_t& kind, const uint8_t*& payload) {
    ++reads;
    int inFlight = ++m_InFlight;
    struct Leave {
        std::atomic<int>& n;
        ~Leave() { --n; }
    } leave{m_InFlight};
    // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
    // the stored value is at least inFlight.
    for (int seen = maxConcurrentReads; inFlight > seen && !maxConcurrentReads.compare_exchange_weak(seen, inFlight);) {
    }
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (m_Queue.empty()) {
        // Released before the sleep so that push() is not held up.
        lock.unlock();
        // Stands in for the receive time-out without making tests wait 2 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return -1;
    }
    Entry e = std::move(m_Queue.front());
    m_Queue.pop_front();
    hasPeer = true;
    if (e.empty) {
        ++emptyReads;
        return 0;
    }
    if (e.datagram.empty()) return -1;
    size_t n = std::min(e.datagram.size(), kReadBlockSize);
    std::memcpy(block, e.datagram.data(), n);
    if (e.kind != 0) {
        kind = e.kind;
        // Kept in a member because the caller gets a bare pointer that has to outlast e; it stays
        // good until the next read with a kind replaces the bytes. With kind 0 the caller's kind
        // and payload are left as they were.
        m_Payload = e.payload;
        payload = m_Payload.data();
    }
    return int(n);
}

void FakeUdp::SetAllowedPeer(const std::string& ip) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_AllowedPeer = ip;
}

bool FakeUdp::SendToPeer(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Sends.emplace_back(data, data + length);
    return true;
}

std::vector<Bytes> FakeUdp::sends() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Sends;
}

std::string FakeUdp::allowedPeer() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_AllowedPeer;
}

void FakeDecoder::note(const char* entry, const uint8_t* bytes, size_t length, const HeadImuRecord* imu) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Calls.push_back({entry, bytes ? Bytes(bytes, bytes + length) : Bytes{}, imu ? *imu : HeadImuRecord{}});
}

std::vector<FakeDecoder::Call> FakeDecoder::calls() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Calls;
}

std::vector<std::string> FakeDecoder::entries() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.entry);
    return out;
}

FakeContext::FakeContext(const platform::IClock* clock, std::function<std::shared_ptr<MemoryShared>()> makeGate) {
    // The factories capture this and note a raw pointer before ownership passes to the caller, so
    // udp, zmq and decoder are null until their factory runs and usable only while that part
    // lives.
    ContextParts parts;
    parts.clock = clock;
    parts.makeCommandGate = std::move(makeGate);
    parts.makeUsb = [this] { return usb; };
    parts.makeUdp = [this] {
        auto p = std::make_unique<FakeUdp>();
        udp = p.get();
        return p;
    };
    parts.makeZmq = [this](ClientEvents& events) {
        auto p = std::make_unique<FakeZmq>(events);
        zmq = p.get();
        return p;
    };
    parts.makeDecoder = [this](const DecoderLinks& links) {
        auto p = std::make_unique<FakeDecoder>(links.headImu);
        decoder = p.get();
        return p;
    };
    context = std::make_unique<KELO_WinForm>(std::move(parts));
}

bool waitFor(const std::function<bool()>& cond, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One more look after the deadline, so a condition met during the last sleep counts and a
    // timeout of 0 still tests once.
    return cond();
}

}  // namespace kelo::test
