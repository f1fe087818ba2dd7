/*
 * Builds 64-byte frames that start as zeros, so a byte not written stays 0. KitPump walks the fake
 * receiver's write log from where it last stopped, asks the responder about each frame and feeds
 * the answers back into the same context on the calling thread. DeviceEventLog guards both of its
 * lists with one mutex and hands out copies, so a test can read them while callbacks still arrive.
 */
#include "support/version_fixture.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "wire/frame_fields.h"

namespace kelo::test {

Bytes proReply(uint8_t target, uint8_t a, uint8_t b, uint8_t c) {
    Bytes f(64, 0);
    f[0] = 0xAC;
    f[1] = 0x55;
    f[2] = 0x01;
    f[4] = target;
    f[9] = a;
    f[10] = b;
    f[11] = c;
    return f;
}

Bytes firstGenReplyPlain(const std::array<Triple, 4>& triples, uint8_t subKind, uint8_t flag) {
    Bytes f(64, 0);
    f[0] = 0xAA;
    f[1] = 0x55;
    f[2] = subKind;
    f[3] = flag;
    // Triple i starts at byte 16 + 3 * i, so the last one, i = 3, fills bytes 25 to 27.
    for (size_t i = 0; i < triples.size(); ++i)
        for (size_t j = 0; j < 3; ++j) f[16 + 3 * i + j] = triples[i][j];
    return f;
}

Bytes enciphered(Bytes plain, const xxtea::Key& key) {
    // Starting at byte 1 leaves the leading byte plain; the frame must hold at least 61 bytes.
    xxtea::encipherFrame(plain.data() + 1, key);
    return plain;
}

Bytes firstGenFrame() {
    Bytes f(64, 0);
    f[0] = 0x10;
    return f;
}

Bytes proFrame() {
    Bytes f(64, 0);
    f[0] = 0x69;
    f[1] = 1;
    f[2] = 1;
    return f;
}

void DeviceEventLog::OnDeviceInfo(unsigned mask, bool compatible) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Infos.push_back({mask, compatible});
}

void DeviceEventLog::OnDevCmd(int code, unsigned char* frame) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The 64 bytes are copied, so a notice outlives the caller's buffer.
    m_Notices.push_back({code, Bytes(frame, frame + 64)});
}

std::vector<DeviceEventLog::Info> DeviceEventLog::infos() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Infos;
}

std::vector<DeviceEventLog::Notice> DeviceEventLog::notices() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Notices;
}

std::vector<uint32_t> needUpdateMasks(const FakeContext& fx) { return fx.zmq->needUpdateMasks; }

std::vector<Bytes> versionQueries(const FakeUsbDev& usb) {
    std::vector<Bytes> queries;
    for (const Bytes& w : usb.writes())
        if (w.size() >= 5 && w[0] == 0xAA && w[1] == 0x55 && (w[2] == 0x01 || w[2] == 0x02)) queries.push_back(w);
    return queries;
}

int KitPump::pump() {
    // A snapshot: what the context writes while a reply is dispatched waits for the next call.
    const std::vector<Bytes> writes = m_Fx.usb->writes();
    int replies = 0;
    for (; m_Seen < writes.size(); ++m_Seen) {
        const Bytes& w = writes[m_Seen];
        if (std::optional<sim::Frame> reply = m_Responder.answer(w.data(), w.size())) {
            m_Fx.context->DisPatchData(reply->data(), reply->size());
            ++replies;
        }
    }
    m_Fx.context->DisPatchData(m_Tracking.data(), m_Tracking.size());
    return replies;
}

bool KitPump::pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // done() is tested before the clock, so a condition met by the last pump still counts after
    // the deadline.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kelo::test
