#include "support/region_holder.h"

#include <cstdlib>

#include "platform/memory_shared.h"

namespace kelo::test {
namespace {
constexpr char kHold = 'h';
constexpr char kRelease = 'r';
constexpr char kQuit = 'q';
constexpr char kHeld = 'H';
constexpr char kReleased = 'R';
constexpr char kLetGoOnItsOwn = 'T';
constexpr char kFailed = 'F';
// How long the test side waits for an answer before it counts as lost.
constexpr int64_t kReplyWaitMs = 20000;

// args: the region's name, the longest hold in ms.
KELO_CHILD_BODY(serveRegionHolds) {
    const int64_t longestHoldMs = std::strtoll(args.at(1).c_str(), nullptr, 10);
    auto region = MemoryShared::create(args.at(0));
    while (true) {
        // The test's end closed (it is gone) reads as a quit.
        const char request = test.receiveByte(ChildLink::kNoBound);
        if (request == 0 || request == kQuit) return 0;
        if (request != kHold) continue;  // a release after letting go on its own
        bool told = false;
        const bool held = region->withLocked([&](uint8_t*, size_t) {
            test.sendByte(kHeld);
            told = test.receiveByte(longestHoldMs) == kRelease;
        });
        test.sendByte(!held ? kFailed : told ? kReleased : kLetGoOnItsOwn);
    }
}
}  // namespace

RegionHolder::RegionHolder(const std::string& name, int64_t longestHoldMs)
    : m_Child(serveRegionHolds, {name, std::to_string(longestHoldMs)}) {}

RegionHolder::~RegionHolder() {
    if (!m_Child.started()) return;
    release();
    m_Child.link().sendByte(kQuit);
}

bool RegionHolder::command(char request, char expected) {
    if (!m_Child.started()) return false;
    m_Child.link().sendByte(request);
    return m_Child.link().receiveByte(kReplyWaitMs) == expected;
}

bool RegionHolder::hold() {
    m_Holding = command(kHold, kHeld);
    return m_Holding;
}

bool RegionHolder::release() {
    if (!m_Holding) return true;
    m_Holding = false;
    return command(kRelease, kReleased);
}

}  // namespace kelo::test
