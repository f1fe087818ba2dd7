#pragma once
// The frames the figures feed, from the virtual kit: what a live kit sends,
// enciphered with the all-zero frame key (the library's key when none is
// set; the cipher costs the same with any key).
#include <cstddef>
#include <vector>

#include "sim/air_head_kit.h"
#include "wire/frame.h"

namespace kelo::bench {

// The items of a list in turn, from the first again after the last.
template <class T>
class Cycle {
public:
    explicit Cycle(const std::vector<T>& items) : m_Items(items) {}
    const T& next() {
        const T& item = m_Items[m_At];
        m_At = m_At + 1 == m_Items.size() ? 0 : m_At + 1;
        return item;
    }

private:
    const std::vector<T>& m_Items;
    size_t m_At = 0;
};

// 0x69 frames of the current kit, head, left and right in turn.
std::vector<Frame> currentKitFrames(size_t count);
// First-generation hand frames, 0x10 and 0x11 in turn, 256 of each hand so
// that the sequence numbers run on without a gap when the list repeats.
std::vector<Frame> handKitFrames();
// The Air head's frames (plain) with the headset's inertial samples, noisy.
std::vector<sim::AirHeadSample> airHeadStream(size_t count);

}  // namespace kelo::bench
