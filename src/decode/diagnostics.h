#pragma once
// "DebugInfo" and "PairError" messages: changes of the version-4 diagnostics
// byte of each device, the base station's orientation reported by the head,
// and the one-hand-silent pairing fault.
#include <cstdint>
#include <string>

#include "kelo/kelo_interfaces.h"
#include "kelo/kelo_math.h"

namespace kelo {

// Message texts (compact JSON, keys in alphabetical order).
std::string controllerDebugInfo(int hand, uint8_t bits, bool hangCeiling);
std::string headDebugInfo(uint8_t bits, bool hangCeiling);
std::string baseDebugInfo(const KELOVR::KQuaternion& rotation);
std::string pairErrorMessage(bool hasError);

class DiagnosticsReporter {
public:
    // The frame-rate count of one hand above which a silent other hand is a
    // pairing fault.
    static constexpr uint32_t kPairFaultMinimumCount = 131;

    // Version-4 controller frame of hand 1 (left) or 2 (right). sink may be null.
    void controllerFrame(int hand, const uint8_t* frame, IKeloKeyEvents* sink);
    // Version-4 head frame: the head's bits and the base-station orientation.
    void headFrame(const uint8_t* frame, IKeloKeyEvents* sink);
    // One finished second with left and right counts; only with a sink.
    // Runs while a device listener is installed; the messages reach it only
    // when it also takes key events (sink not null).
    void pairCheck(uint32_t left, uint32_t right, IKeloKeyEvents* sink);

    bool pairFault() const { return m_bPairFault; }

private:
    uint8_t m_LastHandBits[2] = {0, 0};
    uint8_t m_LastHeadBits = 0;
    KELOVR::KQuaternion m_LastBase{0, 0, 0, 1};
    bool m_bPairFault = false;
    bool m_bPairFaultReported = false;
};

}  // namespace kelo
