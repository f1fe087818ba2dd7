/*
 * Compares each hand's button word with the one before it and reports the bits that changed. A
 * second press inside the window goes to onDoublePress, which tells the listeners and the running
 * record sink and leaves recenter requests for the two take methods to collect.
 */
#include "decode/button_event_detector.h"


namespace kelo {

void ButtonEventDetector::process(uint32_t leftButtons, uint32_t rightButtons, int64_t nowMs) {
    processHand(kLeftHand, leftButtons, nowMs);
    processHand(kRightHand, rightButtons, nowMs);
}

void ButtonEventDetector::processHand(int hand, uint32_t buttons, int64_t nowMs) {
    uint32_t& previous = m_PreviousButtons[hand - 1];
    const uint32_t changed = buttons ^ previous;
    if (changed == 0) return;
    auto& pressTimes = m_PressTimes[hand - 1];
    for (int bitIndex = 0; bitIndex < kButtonBits; ++bitIndex) {
        const uint32_t bitValue = 1u << bitIndex;
        if (!(changed & bitValue)) continue;
        if (previous & bitValue) {
            m_Events.buttonReleased(hand, bitValue);
            continue;
        }
        m_Events.buttonPressed(hand, bitValue);
        // Presses at 1000 and 1200 ms are 200 ms apart and make a double press; 300 ms apart they
        // are two single ones.
        if (nowMs - pressTimes[bitIndex] >= kDoublePressWindowMs) {
            pressTimes[bitIndex] = nowMs;
            continue;
        }
        onDoublePress(hand, bitValue);
        // Clearing the time keeps a quick third press from pairing with the second.
        pressTimes[bitIndex] = 0;
    }
    // Stored after the loop, which still needs the old word to tell releases from presses.
    previous = buttons;
}

void ButtonEventDetector::onDoublePress(int hand, uint32_t bitValue) {
    m_Events.buttonDoubleClicked(hand, bitValue);
    if (m_Records.IsRunning()) {
        m_Records.AddDoubleClickBits(hand, bitValue);
        if (bitValue == kRecenterButton) m_Records.SetRecenterFlag();
    }
    if (bitValue == kRecenterButton) {
        m_bRecenterRequested = true;
        m_RecenterRequestHand = hand;
        m_RecenterCount.fetch_add(1, std::memory_order_relaxed);
        m_Events.calibration();
        // Keeps the first hand until it is taken, whereas m_RecenterRequestHand follows the
        // latest.
        if (m_PendingRecenter == 0) m_PendingRecenter = hand;
    } else if (bitValue == kTurnAroundButton) {
        m_TurnAroundCount.fetch_add(1, std::memory_order_relaxed);
    }
}

int ButtonEventDetector::takeRecenterRequest() {
    if (!m_bRecenterRequested) return 0;
    m_bRecenterRequested = false;
    return m_RecenterRequestHand;
}

int ButtonEventDetector::takePendingRecenter() {
    int hand = m_PendingRecenter;
    m_PendingRecenter = 0;
    return hand;
}

}  // namespace kelo
