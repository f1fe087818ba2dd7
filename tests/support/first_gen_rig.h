/*
 * Drives a decoder with first-generation frames that tests describe as plain bytes. A plain frame
 * is sealed and enciphered on a copy, then passed to the decoder's hand or split entry; bridge
 * records go in as given. Results are read back from the tracking state, the publisher, the
 * listener or the first-generation decoder itself.
 */
#pragma once
// A decoder fed first-generation frames written out byte by byte: the test
// sets the plain bytes, the rig seals the CRC and enciphers bytes 1 .. 60
// with the rig's key, as the kit's radios do.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/first_gen_decoder.h"
#include "support/fake_decoder_parts.h"
#include "wire/crc8.h"
#include "wire/frame_fields.h"
#include "wire/xxtea.h"
#include "base/packed_record_access.h"

namespace kelo::test {

// The rig gives this key to the decoder and enciphers with it too, so both sides agree.
inline constexpr xxtea::Key kFirstGenTestKey{0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u};

// Plain bytes of one frame: kind at 0, then whatever the test writes.
struct PlainFrame {
    // Bytes not written stay zero. Offsets are not checked, so put needs k below 64; the setters
    // return the frame so that calls can be chained.
    explicit PlainFrame(uint8_t kind) { bytes[0] = kind; }
    PlainFrame& put(size_t k, uint8_t v) { bytes[k] = v; return *this; }
    PlainFrame& i16(size_t k, int16_t v) { frame::putI16(bytes.data(), k, v); return *this; }
    PlainFrame& i16be(size_t k, int16_t v) { frame::putI16be(bytes.data(), k, v); return *this; }
    // Sealed (CRC over the plain bytes) and enciphered with key.
    Bytes64 sealed(const xxtea::Key& key, bool goodCrc = true) const {
        // Working on a copy leaves the plain frame reusable for another send.
        Bytes64 f = bytes;
        sealFrame(f.data());
        // XOR with a non-zero mask always changes the byte, whatever its value. Byte 63 lies
        // outside the enciphered range, so the change reaches the decoder as made here.
        if (!goodCrc) f[63] ^= 0x5A;
        xxtea::encipherFrame(f.data() + 1, key);
        return f;
    }
    Bytes64 bytes{};
};

struct FirstGenRig {
    struct Options {
        platform::File* statisticsFile = nullptr;
        bool logPackLost = false;
    };
    FirstGenRig() : FirstGenRig(Options{}) {}
    explicit FirstGenRig(Options options) {
        DecoderDependencies deps;
        // Copied into a local so that the callback holds its own value and doesn't refer to the
        // constructor's parameter after it has ended.
        const bool on = options.logPackLost;
        deps.logPackLost = [on] { return on; };
        deps.firstGen = [this](const FirstGenLinks& links) {
            auto d = std::make_unique<FirstGenDecoder>(links);
            // Keeps a plain pointer for the test's queries while ownership passes to the caller
            // with the return. It must not be used once that decoder is destroyed.
            firstGen = d.get();
            return d;
        };
        // Must exist before the decoder, whose links dereference it. The members are declared in
        // the same order, so on destruction the decoder goes first.
        state = std::make_unique<TrackingState>(clock, events, publisher);
        decoder = std::make_unique<KELO_ZeroMQ>(
            DecoderLinks{clock, *state, events, publisher, publisher, headImu, outbound, options.statisticsFile},
            std::move(deps));
        decoder->SetFrameKey(kFirstGenTestKey);
        events.setKeyListener(&listener);
        events.setDeviceListener(&listener);
    }
    void hand(const PlainFrame& f, bool goodCrc = true) {
        Bytes64 b = f.sealed(kFirstGenTestKey, goodCrc);
        decoder->DecodeHandFrame(b.data());
    }
    void split(const PlainFrame& f, bool goodCrc = true) {
        Bytes64 b = f.sealed(kFirstGenTestKey, goodCrc);
        decoder->DecodeSplitFrame(b.data());
    }
    // Takes the record without sealing or enciphering, so the test must supply its bytes complete.
    void bridge(const std::vector<uint8_t>& record) { decoder->DevodeData55(record.data(), record.size()); }
    KeloData published() const { return state->GetPublishedData(); }
    // Needs the factory above to have run, since the pointer is null until then.
    int interpolatedSteps() const { return firstGen->shared().feed.lastInterpolatedSteps(); }

    FakeClock clock;
    ClientEvents events;
    FakePublisher publisher;
    RecordingListener listener;
    OutboundFrames outbound;
    FixedHeadImu headImu{initialNetworkImuRecord()};
    std::unique_ptr<TrackingState> state;
    std::unique_ptr<KELO_ZeroMQ> decoder;
    FirstGenDecoder* firstGen = nullptr;
};

// Every float of the record is a number.
KELO_PACKED_RECORD_ACCESS inline bool allFinite(const KeloData& r) {
    // isfinite rejects infinities as well as NaN, so a single overflowed component makes the whole
    // check false.
    auto finite3 = [](const KELOVR::KVector3& v) KELO_PACKED_RECORD_ACCESS { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    auto finite4 = [](const KELOVR::KQuaternion& q) KELO_PACKED_RECORD_ACCESS {
        return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
    };
    auto hand = [&](const ControllerData& c) KELO_PACKED_RECORD_ACCESS {
        return finite3(c.position) && finite4(c.rotation) && finite3(c.velocity) && finite3(c.angularVelocity) &&
               std::isfinite(c.touchpadX) && std::isfinite(c.touchpadY) && std::isfinite(c.auxValue);
    };
    return finite3(r.head.position) && finite4(r.head.rotation) && finite3(r.head.velocity) &&
           finite3(r.head.angularVelocity) && finite3(r.head.originPosition) && finite3(r.head.rawAcceleration) &&
           hand(r.leftHand) && hand(r.rightHand) && finite3(r.baseStation.position);
}

}  // namespace kelo::test
