/*
 * Builds the JSON diagnostics texts and decides when to send them. The frame methods remember the
 * last bits and base orientation and send only on a change, while pairCheck turns per-second
 * counts into one message when a fault starts and one when it ends. Everything leaves through
 * send, which passes the text to the device client command.
 */
#include "decode/diagnostics.h"

#include <nlohmann/json.hpp>

#include "wire/frame_fields.h"
#include "base/debugger_output.h"

#include <fmt/format.h>

namespace kelo {
namespace {
using nlohmann::json;

constexpr size_t kDiagnosticsByte = 5;
constexpr size_t kControllerCeilingByte = 36;
constexpr size_t kHeadCeilingByte = 40;
constexpr size_t kBaseQuaternion = 41;  // w, x, y, z as i16
constexpr double kBaseQuaternionScale = 32767.0;
constexpr double kDegreesPerRadian = 57.3;  // the value the clients were built against

// The words are GBK bytes: "sending abnormal" and "sending normal".
constexpr const char* kPairFaultText = "kelo:\xB7\xA2\xCB\xCD\xD2\xEC\xB3\xA3";
constexpr const char* kPairNormalText = "kelo:\xB7\xA2\xCB\xCD\xD5\xFD\xB3\xA3";

// Holds the bits that head and controllers share; bits 6 and 7 differ by device, so the callers
// add them.
json commonBits(uint8_t bits, bool hangCeiling) {
    return {{"shake", frame::bit(bits, 0)},
            {"synchronism", frame::bit(bits, 1)},
            {"ultrasonicOverflow", frame::bit(bits, 2)},
            {"xOverflow", frame::bit(bits, 3)},
            {"yOverflow", frame::bit(bits, 4)},
            {"ultrasonic", frame::bit(bits, 5)},
            {"hangCeiling", hangCeiling}};
}

std::string debugInfo(const char* deviceType, json values) {
    json device = {{"deviceType", deviceType}, {"values", std::move(values)}};
    return json{{"devices", json::array({std::move(device)})}, {"type", "DebugInfo"}}.dump();
}
}  // namespace

std::string controllerDebugInfo(int hand, uint8_t bits, bool hangCeiling) {
    json values = commonBits(bits, hangCeiling);
    values["optical"] = frame::bit(bits, 6);
    return debugInfo(hand == 1 ? "lefthand" : "righthand", std::move(values));
}

std::string headDebugInfo(uint8_t bits, bool hangCeiling) {
    json values = commonBits(bits, hangCeiling);
    values["opticalX"] = frame::bit(bits, 6);
    values["opticalY"] = frame::bit(bits, 7);
    return debugInfo("head", std::move(values));
}

std::string baseDebugInfo(const KELOVR::KQuaternion& rotation) {
    KELOVR::KQuaternion q = rotation;
    KELOVR::KVector3 euler = q.GetEulerAngle();
    // Angles are scaled from radians, so 3.14159 is reported as about 180.01. The quaternion is
    // listed w first, unlike the constructor's x, y, z, w order.
    json values = {
        {"eulerAngle", {double(euler.x) * kDegreesPerRadian, double(euler.y) * kDegreesPerRadian,
                        double(euler.z) * kDegreesPerRadian}},
        {"quaternion", {double(q.w), double(q.x), double(q.y), double(q.z)}}};
    return debugInfo("base", std::move(values));
}

std::string pairErrorMessage(bool hasError) { return json{{"hasError", hasError}, {"type", "PairError"}}.dump(); }

void DiagnosticsReporter::controllerFrame(int hand, const uint8_t* frame) {
    const uint8_t bits = frame::u8(frame, kDiagnosticsByte);
    uint8_t& last = m_LastHandBits[hand - 1];
    if (bits == last) return;
    // Remembered even with no listener, so a change that happens meanwhile is not sent later. A
    // change of the ceiling byte alone sends nothing.
    last = bits;
    if (m_Events.hasDeviceListener()) send(controllerDebugInfo(hand, bits, frame::u8(frame, kControllerCeilingByte) != 0));
}

void DiagnosticsReporter::headFrame(const uint8_t* frame) {
    const uint8_t bits = frame::u8(frame, kDiagnosticsByte);
    if (bits != m_LastHeadBits) {
        m_LastHeadBits = bits;
        if (m_Events.hasDeviceListener()) send(headDebugInfo(bits, frame::u8(frame, kHeadCeilingByte) != 0));
    }
    // Component 0 is w, at byte 41; x, y and z follow two bytes apart. A raw 32767 gives 1.0 and
    // 16384 about 0.5.
    auto component = [&](int i) { return float(frame::i16(frame, kBaseQuaternion + 2 * i) / kBaseQuaternionScale); };
    KELOVR::KQuaternion base(component(1), component(2), component(3), component(0));
    // Normalized before the comparison because the stored value is normalized too. That value
    // starts as the identity, so a first identity reading is not reported.
    base.normalize();
    if (base != m_LastBase) {
        m_LastBase = base;
        if (m_Events.hasDeviceListener()) send(baseDebugInfo(m_LastBase));
    }
}

void DiagnosticsReporter::send(const std::string& text) { m_Events.deviceClientCommand(text.c_str()); }

void DiagnosticsReporter::pairCheck(uint32_t left, uint32_t right) {
    // Counts of 131 and 0 are a fault; 130 and 0, or 200 and 1, are not.
    const bool fault = (left >= kPairFaultMinimumCount && right == 0) || (right >= kPairFaultMinimumCount && left == 0);
    if (fault) {
        m_bPairFault = true;
        // Counts (140, 0), (140, 0), (140, 90), (140, 90) send true, nothing, false, nothing.
        if (!m_bPairFaultReported) {
            m_bPairFaultReported = true;
            send(pairErrorMessage(true));
            log::debugOutput(fmt::format("{},tmpLeft:{},tmpRight:{}", kPairFaultText, left, right));
        }
        return;
    }
    if (m_bPairFault) {
        m_bPairFaultReported = false;
        send(pairErrorMessage(false));
        log::debugOutput(fmt::format("{},tmpLeft:{},tmpRight:{}", kPairNormalText, left, right));
    }
    // Cleared only after the test above, which needs it to see that a fault has just ended.
    m_bPairFault = false;
}

}  // namespace kelo
