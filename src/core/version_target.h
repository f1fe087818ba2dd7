#pragma once
// The devices a version query of the current protocol asks, and where each
// one's version sits in the product's cache.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/kelo_operation.h"
#include "wire/frame.h"

namespace kelo {

// "Head", "Station", "LeftHand", "RightHand"; the empty text for any other value.
std::string_view versionTargetName(int target);

// The cache slot of a target; none for a byte that names no device.
std::optional<VersionSlot> slotOfTarget(int target);
wire::VersionTarget targetOfSlot(VersionSlot slot);

}  // namespace kelo
