/*
 * Keeps one process-wide count that the library's callback raises and any thread may read. It is
 * atomic but relaxed, so it orders no other data.
 */
#include "frame_counter.h"

#include <atomic>

#include <kelo/kelodevice.h>

namespace kelodev {
namespace {
std::atomic<uint64_t> gFrames{0};
// Called on the library's threads.
void countFrame(KeloData*) { gFrames.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

void installFrameCounter() { RegisterCallBack(eOnNewData, reinterpret_cast<KeloCallBack>(&countFrame)); }
uint64_t framesSeen() { return gFrames.load(std::memory_order_relaxed); }

}  // namespace kelodev
