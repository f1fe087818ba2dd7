#pragma once
// The message the Air head path sends to the publisher's clients: the
// fusion's heading offset.
#include "fusion/fusion_types.h"
#include "wire/frame.h"

namespace kelo {

Frame buildHeadingOffsetMessage(const FusionOutput& out);

}  // namespace kelo
