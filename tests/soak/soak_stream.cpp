/*
 * Builds every frame the soak can send once, in the constructor, and then hands them out by a
 * weighted random draw. next() picks a kind for the link, takes that kind's next frame from its
 * pool and pairs it with the outcome the soak must count. An Item only points into the stream's
 * own memory, so it is valid as long as the stream lives and sending copies nothing here. Batch
 * markers are made apart from the draw and recognised again by markerNumber().
 */
#include "soak/soak_stream.h"

#include <cstring>

#include "sim/first_gen_kit.h"
#include "sim/virtual_kit.h"
#include "wire/frame_fields.h"

namespace kelo::soak {
namespace {
using Bytes = std::vector<uint8_t>;

// Of every thousand items, on each link (the network's kinds only over UDP).
struct Share {
    Kind kind;
    int usb, network;
};
// Each column adds up to kPerMille, which draw() relies on: with less, the remainder would go to
// eCurrentFrame; with more, the last rows would lose part of their share.
constexpr Share kMix[] = {
    {eCurrentFrame, 700, 560}, {eAirHeadFrame, 10, 10}, {eHandFrame, 200, 150}, {eBridgeRecord, 0, 100},
    {eSettingReply, 2, 2},     {eNoticeFrame, 8, 8},    {eBadCrc, 80, 70},      {eCutDatagram, 0, 60},
    {eTinyDatagram, 0, 30},    {eHugeDatagram, 0, 10},
};
constexpr int kPerMille = 1000;

// Long enough that the kit's motion goes on well beyond one batch; the
// first generation's 256 ticks per hand keep its sequence numbers without a
// gap when the pool starts again.
constexpr size_t kCurrentFrames = 3 * 1200;
constexpr size_t kAirFrames = 1200;
constexpr size_t kHandFrames = 2 * 256;
// A multiple of three, so the devices keep their turn when the pool starts again, and of 60, the
// period of the button below.
constexpr size_t kBridgeRecords = 3 * 200;
constexpr size_t kCheckByte = 63;
constexpr size_t kShortestKnown = 5;     // the receiver's shortest datagram
constexpr size_t kHugeLength = 1400;     // beyond its 1300-byte buffer
constexpr uint8_t kSettingType = 6;
// The batch marker: a C1 notice with these bytes and the batch's number after them.
constexpr size_t kMarkerMagicAt = 8;
constexpr uint32_t kMarkerMagic = 0x4B414F53;  // "SOAK"
constexpr size_t kMarkerNumberAt = 12;

Bytes bytesOf(const sim::Frame& f) { return Bytes(f.begin(), f.end()); }

std::vector<Bytes> currentFrames() {
    sim::KitSettings settings;
    // With a key set the kit's bytes come out enciphered; airFrames() uses the same key, so both
    // 0x69 kinds arrive in the same form.
    settings.key = xxtea::Key{};
    sim::VirtualKit kit(settings);
    std::vector<Bytes> pool;
    for (size_t i = 0; i < kCurrentFrames; ++i) pool.push_back(bytesOf(kit.next().bytes));
    return pool;
}

std::vector<Bytes> airFrames() {
    sim::AirHeadKit kit;
    std::vector<Bytes> pool;
    for (size_t i = 0; i < kAirFrames; ++i) {
        sim::Frame f = kit.next().bytes;
        // This kit is given no key, so its frames are enciphered here.
        sim::encipherCurrentFrame(f, xxtea::Key{});
        pool.push_back(bytesOf(f));
    }
    return pool;
}

std::vector<Bytes> handFrames() {
    sim::FirstGenKit kit;
    std::vector<Bytes> pool;
    // One tick yields a list of frames here, of which the first goes into the pool.
    for (size_t i = 0; i < kHandFrames; ++i) pool.push_back(bytesOf(kit.next().bytes.front()));
    return pool;
}

std::vector<Bytes> bridgeRecords() {
    const sim::Trajectory paths[] = {sim::Trajectory::head(), sim::Trajectory::leftHand(), sim::Trajectory::rightHand()};
    const uint32_t devices[] = {sim::kBridgeHead, sim::kBridgeLeftHand, sim::kBridgeRightHand};
    std::vector<Bytes> pool;
    for (size_t i = 0; i < kBridgeRecords; ++i) {
        sim::ControllerFields inputs;
        inputs.battery = 90;
        // Up for 30 records, then down for 30: record 29 gives 0, record 30 gives 1.
        inputs.buttons = uint8_t(i / 30 % 2);
        const sim::BridgeRecord r =
            sim::encodeBridgeRecord(devices[i % 3], paths[i % 3].at(double(i) / 360.0), inputs, float(i % 7));
        pool.emplace_back(r.begin(), r.end());
    }
    return pool;
}

std::vector<Bytes> badCrcFrames(const std::vector<Bytes>& current) {
    std::vector<Bytes> pool = current;
    // XOR with a value other than zero changes the byte whatever it was, so no frame can keep its
    // right check byte by chance.
    for (Bytes& f : pool) f[kCheckByte] ^= 0x5A;
    return pool;
}
}  // namespace

// Indexed by Outcome, as kKindNames is by Kind, so the order must follow the enum; an entry left
// out at the end would be a null pointer.
const char* const kOutcomeNames[eOutcomes] = {"published",        "setting results", "notices",
                                              "CRC drops",        "short datagrams", "unknown datagrams",
                                              "long datagrams"};
const char* const kKindNames[eKinds] = {"0x69 current kit", "0x69 Air head", "0x10/0x11 first generation",
                                        "0x55 bridge record", "AC 55 00 reply", "C3/C5 notice",
                                        "bad CRC", "cut datagram", "tiny datagram", "huge datagram"};

// Exactly the kinds that next() pairs with a drop.
bool isFault(Kind kind) {
    return kind == eBadCrc || kind == eCutDatagram || kind == eTinyDatagram || kind == eHugeDatagram;
}

// m_BadCrc, m_Cut and m_Tiny are copied from m_Current, so it has to stay declared before them in
// the class: members are initialised in the order of declaration, not of this list.
SoakStream::SoakStream(uint64_t seed)
    : m_Random(seed),
      m_Current(currentFrames()),
      m_Air(airFrames()),
      m_Hands(handFrames()),
      m_Bridge(bridgeRecords()),
      m_Replies{bytesOf(sim::settingResultFrame(kSettingType, true)), bytesOf(sim::settingResultFrame(kSettingType, false))},
      m_Notices{bytesOf(sim::noticeFrame(sim::kKindNoticeC3)), bytesOf(sim::noticeFrame(sim::kKindNoticeC5))},
      m_BadCrc(badCrcFrames(m_Current)),
      m_Cut(m_Current.front()),
      m_Tiny(m_Current.front().begin(), m_Current.front().begin() + kShortestKnown - 1),
      m_Huge(kHugeLength, 0x69) {}

// The reference stays good because no pool changes after construction. A pool must not be empty,
// as the item is read before the position is checked.
const Bytes& SoakStream::cycle(const std::vector<Bytes>& pool, size_t& at) {
    const Bytes& item = pool[at];
    at = at + 1 == pool.size() ? 0 : at + 1;
    return item;
}

// Takes the shares off the pick until it drops below zero. Over USB a pick of 705 leaves 5 after
// the current frames and -5 after the Air head, which is chosen. A share of 0 can't turn the pick
// negative, so that kind never comes up on that link.
Kind SoakStream::draw(bool network) {
    int pick = int(m_Random.uniform() * kPerMille);
    for (const Share& share : kMix) {
        pick -= network ? share.network : share.usb;
        if (pick < 0) return share.kind;
    }
    return eCurrentFrame;
}

Item SoakStream::next(bool network) {
    const Kind kind = draw(network);
    auto whole = [&](const std::vector<Bytes>& pool, Outcome outcome) {
        // Each kind has its own position, so the random order of kinds never skips a frame within
        // a pool, and the hands' sequence numbers stay without a gap.
        const Bytes& b = cycle(pool, m_At[kind]);
        return Item{kind, outcome, b.data(), b.size()};
    };
    switch (kind) {
        case eAirHeadFrame: return whole(m_Air, ePublished);
        case eHandFrame: return whole(m_Hands, ePublished);
        case eBridgeRecord: return whole(m_Bridge, ePublished);
        case eSettingReply: return whole(m_Replies, eSettingResult);
        case eNoticeFrame: return whole(m_Notices, eNotice);
        case eBadCrc: return whole(m_BadCrc, eCrcDrop);
        // The same frame each time, only its length is drawn: 0.5 gives 5 + 29 = 34 bytes. The
        // full 64 are never reached, or the frame would be whole.
        case eCutDatagram:
            return {kind, eUnknownDatagram, m_Cut.data(),
                    kShortestKnown + size_t(m_Random.uniform() * double(m_Cut.size() - kShortestKnown))};
        // The length runs from 0 to 4, and m_Tiny holds exactly 4 bytes, so the longest draw still
        // lies inside it.
        case eTinyDatagram: return {kind, eShortDatagram, m_Tiny.data(), size_t(m_Random.uniform() * kShortestKnown)};
        case eHugeDatagram: return {kind, eLongDatagram, m_Huge.data(), m_Huge.size()};
        case eCurrentFrame:
        default: return whole(m_Current, ePublished);
    }
}

// C1 is not among the notices in m_Notices, so a marker can't be confused with a frame from the
// mix.
std::vector<uint8_t> SoakStream::marker(uint32_t number) const {
    Bytes f = bytesOf(sim::noticeFrame(sim::kKindNoticeC1));
    frame::putU32(f.data(), kMarkerMagicAt, kMarkerMagic);
    frame::putU32(f.data(), kMarkerNumberAt, number);
    return f;
}

// Reads up to byte 15, so the frame must be at least 16 bytes long. The wider return type keeps -1
// apart from every 32-bit number, 0xFFFFFFFF included.
int64_t SoakStream::markerNumber(const uint8_t* f) {
    if (f[0] != sim::kKindNoticeC1 || frame::u32(f, kMarkerMagicAt) != kMarkerMagic) return -1;
    return frame::u32(f, kMarkerNumberAt);
}

}  // namespace kelo::soak
