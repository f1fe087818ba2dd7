#pragma once
// Counts the records the library hands to its new-data callback, for the
// views' rates and summaries.
#include <cstdint>

namespace kelodev {

void installFrameCounter();
uint64_t framesSeen();

}  // namespace kelodev
