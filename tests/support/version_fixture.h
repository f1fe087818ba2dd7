#pragma once
// Parts for the firmware-version query tests: reply frames from hand-written
// bytes, a device listener that records what the query reports, the
// need-update masks a publisher was handed, and a pump that plays the kit's
// side for a context with fakes (each query the context wrote is answered by
// the virtual kit's responder, on the test's own thread).
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "kelo/kelo_interfaces.h"
#include "sim/version_responder.h"
#include "support/fake_context_parts.h"
#include "wire/xxtea.h"

namespace kelo::test {

// AC 55 01 with the target in byte 4 and the version in bytes 9 .. 11.
Bytes proReply(uint8_t target, uint8_t a, uint8_t b, uint8_t c);

// First-generation reply before enciphering: AA 55 sub flag, then the four
// (mark, first, second) triples from byte 16 in the order head, left, right,
// base station.
using Triple = std::array<uint8_t, 3>;
Bytes firstGenReplyPlain(const std::array<Triple, 4>& triples, uint8_t subKind = 0x03, uint8_t flag = 0x01);
// Bytes 1 .. 60 enciphered with key, as the devices send it.
Bytes enciphered(Bytes plain, const xxtea::Key& key);

// A first-generation hand frame and a current-protocol head frame: they make
// the product and, as any frame does, run the watchdog.
Bytes firstGenFrame();
Bytes proFrame();

class DeviceEventLog final : public IKeloDeviceEvent {
public:
    struct Info {
        unsigned mask;
        bool compatible;
        bool operator==(const Info&) const = default;
    };
    struct Notice {
        int code;
        Bytes frame;
    };
    void OnKeloDriverStarted() override {}
    void OnKeloDriverFinished() override {}
    void OnNewData(KeloData*) override {}
    void OnDeviceInfo(unsigned mask, bool compatible) override;
    void OnDevCmd(int code, unsigned char* frame) override;
    void OnCmdSetResult(int, bool, unsigned char*) override {}
    std::vector<Info> infos() const;
    std::vector<Notice> notices() const;

private:
    mutable std::mutex m_Mutex;
    std::vector<Info> m_Infos;
    std::vector<Notice> m_Notices;
};

// The need-update masks the context handed its publishing side (the 201
// messages, each checked for its layout).
std::vector<uint32_t> needUpdateMasks(const FakeContext& fx);

// The version queries among the frames the fake receiver was given.
std::vector<Bytes> versionQueries(const FakeUsbDev& usb);

class KitPump {
public:
    KitPump(FakeContext& fx, sim::VersionReplySettings settings, const xxtea::Key& key, Bytes trackingFrame)
        : m_Fx(fx), m_Responder(settings, key), m_Tracking(std::move(trackingFrame)) {}
    // Answers the queries written since the last call and dispatches one
    // tracking frame; the number of replies dispatched.
    int pump();
    // Pumps until done() holds or timeoutMs passes; true when it held.
    bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 10000);
    sim::VersionResponder::Counts counts() const { return m_Responder.counts(); }

private:
    FakeContext& m_Fx;
    sim::VersionResponder m_Responder;
    Bytes m_Tracking;
    size_t m_Seen = 0;
};

}  // namespace kelo::test
