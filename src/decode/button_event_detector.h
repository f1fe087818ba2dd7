#pragma once
// Turns the per-publication button words of both hands into pressed,
// released and double-pressed events. Double presses of the recenter button
// (0x08) and of the turn-around button (0x04) are counted and remembered.
#include <array>
#include <atomic>
#include <cstdint>

#include "base/client_events.h"
#include "decode/record_sink.h"

namespace kelo {

class ButtonEventDetector {
public:
    static constexpr uint32_t kRecenterButton = 0x08;
    static constexpr uint32_t kTurnAroundButton = 0x04;
    static constexpr int64_t kDoublePressWindowMs = 300;
    static constexpr int kLeftHand = 1;
    static constexpr int kRightHand = 2;

    ButtonEventDetector(ClientEvents& events, IRecordSink& records) : m_Events(events), m_Records(records) {}

    // Frame thread: the new button words and the time in ms.
    void process(uint32_t leftButtons, uint32_t rightButtons, int64_t nowMs);

    // Any thread.
    uint32_t recenterCount() const { return m_RecenterCount.load(std::memory_order_relaxed); }
    uint32_t turnAroundCount() const { return m_TurnAroundCount.load(std::memory_order_relaxed); }

    // Recenter request for the Air head decoder: the hand that raised it, or
    // 0 when none is waiting. Taking it clears it.
    int takeRecenterRequest();
    // Recenter step of the first-generation tail: the pending hand or 0.
    int takePendingRecenter();

private:
    static constexpr int kButtonBits = 16;
    void processHand(int hand, uint32_t buttons, int64_t nowMs);
    void onDoublePress(int hand, uint32_t bitValue);

    ClientEvents& m_Events;
    IRecordSink& m_Records;
    std::atomic<uint32_t> m_RecenterCount{0};
    std::atomic<uint32_t> m_TurnAroundCount{0};
    std::array<uint32_t, 2> m_PreviousButtons{};
    std::array<std::array<int64_t, kButtonBits>, 2> m_PressTimes{};
    int m_PendingRecenter = 0;
    bool m_bRecenterRequested = false;
    int m_RecenterRequestHand = 0;
};

}  // namespace kelo
