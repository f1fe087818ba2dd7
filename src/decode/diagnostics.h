#pragma once
// "DebugInfo" and "PairError" messages: changes of the version-4 diagnostics
// byte of each device, the base station's orientation reported by the head,
// and the one-hand-silent pairing fault.
#include <cstdint>
#include <string>

#include "base/client_events.h"
#include "kelo/kelo_math.h"

namespace kelo {

// Message texts (compact JSON, keys in alphabetical order).
std::string controllerDebugInfo(int hand, uint8_t bits, bool hangCeiling);
std::string headDebugInfo(uint8_t bits, bool hangCeiling);
std::string baseDebugInfo(const KELOVR::KQuaternion& rotation);
std::string pairErrorMessage(bool hasError);

// The messages go to the key-event side of the installed device listener
// (ClientEvents::deviceClientCommand) and are only built while one exists.
class DiagnosticsReporter {
public:
    explicit DiagnosticsReporter(ClientEvents& events) : m_Events(events) {}

    // The frame-rate count of one hand above which a silent other hand is a
    // pairing fault.
    static constexpr uint32_t kPairFaultMinimumCount = 131;

    // Version-4 controller frame of hand 1 (left) or 2 (right).
    void controllerFrame(int hand, const uint8_t* frame);
    // Version-4 head frame: the head's bits and the base-station orientation.
    void headFrame(const uint8_t* frame);
    // One finished second with left and right counts; run while a device
    // listener is installed.
    void pairCheck(uint32_t left, uint32_t right);

    bool pairFault() const { return m_bPairFault; }

private:
    void send(const std::string& text);

    ClientEvents& m_Events;
    uint8_t m_LastHandBits[2] = {0, 0};
    uint8_t m_LastHeadBits = 0;
    KELOVR::KQuaternion m_LastBase{0, 0, 0, 1};
    bool m_bPairFault = false;
    bool m_bPairFaultReported = false;
};

}  // namespace kelo
