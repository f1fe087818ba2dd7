#pragma once
// Stamped frames: every field of a 0x69 frame that the decoder copies into a
// device's part of the tracking record follows from one 16-bit stamp, so a
// record can be checked on its own. A copy of the record torn between two
// publications mixes the fields of two stamps in one device's part, which the
// check finds, whatever the decoder did to the values: the stamp travels as
// the angular rate's x count, the other fields are compared with what the
// decoder makes of the stamp's frame. Fields a client setting may change after
// the decode (heights, which the origin lowers; the head's status, which a
// hold keeps; the origin) are not part of the check, nor is a controller's
// battery once a time-out has cleared it.
#include <cstdint>

#include "kelo/kelo_data.h"
#include "sim/frame_encoder.h"

namespace kelo::sim {

// The pose and inputs of a frame stamped `stamp`; the header, origin,
// batteries of the base station and ceiling flags stay as given.
HeadFields stampedHead(HeadFields fields, uint16_t stamp);
ControllerFields stampedController(ControllerFields fields, uint16_t stamp);

enum class StampCheck {
    Intact,     // every checked field is that of one stamp
    Unwritten,  // as a fresh or reset record, or a copy nobody wrote yet, holds it
    Torn,       // fields of different stamps, or of no stamp
};
StampCheck checkStamp(const HeadData& head);
StampCheck checkStamp(const ControllerData& hand);

// The first device part of record that is torn ("head", "left hand", "right
// hand"), or null when every part is intact or unwritten.
const char* tornPart(const KeloData& record);

}  // namespace kelo::sim
