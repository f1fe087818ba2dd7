/*
 * Turns one tracking record into a nested JSON object. recordJson builds the head and base station
 * parts itself and passes both hands to controller(); vec() and quat() give arrays in x, y, z and
 * x, y, z, w order. Flags and battery values go out as plain numbers, without being interpreted.
 */
#include "record_json.h"

#include "base/packed_record_access.h"

namespace kelodev {
namespace {
using nlohmann::json;

// The casts make a copy of each field; the JSON constructors take references, which must not be
// bound to a possibly misaligned member of a packed record.
KELO_PACKED_RECORD_ACCESS json vec(const KELOVR::KVector3& v) { return json::array({float(v.x), float(v.y), float(v.z)}); }
KELO_PACKED_RECORD_ACCESS json quat(const KELOVR::KQuaternion& q) { return json::array({float(q.x), float(q.y), float(q.z), float(q.w)}); }

KELO_PACKED_RECORD_ACCESS json controller(const ControllerData& c) {
    // A braced list made up only of pairs that start with a string becomes a JSON object, so an
    // entry of another shape would turn the whole result into an array.
    return {{"position", vec(c.position)},    {"rotation", quat(c.rotation)},
            {"velocity", vec(c.velocity)},    {"angularVelocity", vec(c.angularVelocity)},
            {"statusFlag", uint32_t(c.statusFlag)},     {"battery", uint32_t(c.battery)},
            {"buttons", uint32_t(c.buttons)},           {"touched", uint32_t(c.touched)},
            {"touchpadX", float(c.touchpadX)},       {"touchpadY", float(c.touchpadY)},
            {"sequence", unsigned(c.sequence)},         {"auxValue", float(c.auxValue)}};
}
}  // namespace

KELO_PACKED_RECORD_ACCESS json recordJson(const KeloData& d) {
    const HeadData& h = d.head;
    return {{"head",
             {{"position", vec(h.position)},
              {"rotation", quat(h.rotation)},
              {"velocity", vec(h.velocity)},
              {"angularVelocity", vec(h.angularVelocity)},
              {"statusFlag", uint32_t(h.statusFlag)},
              {"originPosition", vec(h.originPosition)},
              {"rawAcceleration", vec(h.rawAcceleration)}}},
            {"leftHand", controller(d.leftHand)},
            {"rightHand", controller(d.rightHand)},
            {"baseStation", {{"position", vec(d.baseStation.position)}, {"battery", uint32_t(d.baseStation.battery)}}}};
}

}  // namespace kelodev
