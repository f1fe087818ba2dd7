/*
 * Translates between a query's target, its log name and its cache slot. The lookups by target
 * accept any int, such as a byte from a frame; slotOfTarget and targetOfSlot undo each other for
 * the four devices and must change together.
 */
#include "core/version_target.h"

namespace kelo {

std::string_view versionTargetName(int target) {
    switch (target) {
        case wire::kTargetHead: return "Head";
        case wire::kTargetStation: return "Station";
        case wire::kTargetLeftHand: return "LeftHand";
        case wire::kTargetRightHand: return "RightHand";
        default: return {};
    }
}

std::optional<VersionSlot> slotOfTarget(int target) {
    switch (target) {
        case wire::kTargetHead: return kHeadSlot;
        case wire::kTargetStation: return kBaseStationSlot;
        case wire::kTargetLeftHand: return kLeftSlot;
        case wire::kTargetRightHand: return kRightSlot;
        default: return std::nullopt;
    }
}

wire::VersionTarget targetOfSlot(VersionSlot slot) {
    switch (slot) {
        case kHeadSlot: return wire::kTargetHead;
        case kBaseStationSlot: return wire::kTargetStation;
        case kLeftSlot: return wire::kTargetLeftHand;
        case kRightSlot: return wire::kTargetRightHand;
    }
    // Reached by a value that no case names; a target has to be returned, so the head stands in.
    return wire::kTargetHead;
}

}  // namespace kelo
