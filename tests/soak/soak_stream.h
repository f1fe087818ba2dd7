#pragma once
// What the soak sends: frames of every kind the library reads, drawn at
// random in a fixed mix, each with what the library makes of it: a record
// it publishes, a reply or notice it hands to a callback, or a drop it
// counts with its reason. The frames come from pools of the virtual kit
// made once, so that sending costs next to nothing beside the library.
#include <array>
#include <cstdint>
#include <vector>

#include "sim/sim_random.h"

namespace kelo::soak {

// What the library does with a frame.
enum Outcome {
    ePublished,       // decoded into the record and published (OnNewData)
    eSettingResult,   // a setting's result (OnCmdSetResult)
    eNotice,          // a notice (OnDevCmd)
    eCrcDrop,         // turned away by the data check (KeloGetLinkCounters().crcDrops)
    eShortDatagram,   // turned away by the UDP receiver: shorter than any datagram
    eUnknownDatagram, // of no kind the UDP receiver knows (a cut frame)
    eLongDatagram,    // longer than the UDP receiver's buffer
    eOutcomes
};
extern const char* const kOutcomeNames[eOutcomes];

// The kinds sent, and the faults among them.
enum Kind {
    eCurrentFrame,  // 0x69 of the current kit, head and hands
    eAirHeadFrame,  // 0x69 of the Air head, with the fusion step
    eHandFrame,     // first generation 0x10 / 0x11
    eBridgeRecord,  // 172-byte 0x55, network only
    eSettingReply,  // AC 55 00
    eNoticeFrame,   // C3, C5
    eBadCrc,        // a current frame with its check byte wrong
    eCutDatagram,   // a frame cut to 5 .. 63 bytes, network only
    eTinyDatagram,  // 0 .. 4 bytes, network only
    eHugeDatagram,  // 1400 bytes, network only
    eKinds
};
extern const char* const kKindNames[eKinds];
bool isFault(Kind kind);

struct Item {
    Kind kind;
    Outcome outcome;
    const uint8_t* bytes;
    size_t length;
};

class SoakStream {
public:
    explicit SoakStream(uint64_t seed);
    // The next item for a link: USB reports are 64 bytes, so the network's
    // kinds (bridge records, datagrams of other lengths) go over UDP only.
    Item next(bool network);
    // A notice that marks the end of a batch, with its number.
    std::vector<uint8_t> marker(uint32_t number) const;
    // The number a marker carries, or -1 for any other notice.
    static int64_t markerNumber(const uint8_t* frame);
    sim::SimRandom& random() { return m_Random; }

private:
    using Bytes = std::vector<uint8_t>;
    const Bytes& cycle(const std::vector<Bytes>& pool, size_t& at);
    Kind draw(bool network);

    sim::SimRandom m_Random;
    std::vector<Bytes> m_Current, m_Air, m_Hands, m_Bridge, m_Replies, m_Notices, m_BadCrc;
    std::array<size_t, eKinds> m_At{};
    Bytes m_Cut, m_Tiny, m_Huge;
};

}  // namespace kelo::soak
