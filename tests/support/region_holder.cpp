#include "support/region_holder.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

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
constexpr int kReplyWaitMs = 20000;

// A byte from fd within timeoutMs; 0 when none came.
char readWithin(int fd, int64_t timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    if (::poll(&p, 1, int(timeoutMs)) == 1 && ::read(fd, &byte, 1) == 1) return byte;
    return 0;
}

void reply(int fd, char byte) { (void)!::write(fd, &byte, 1); }

[[noreturn]] void serve(const std::string& name, int64_t longestHoldMs, int requests, int replies) {
    auto region = MemoryShared::create(name);
    while (true) {
        char request = 0;
        if (::read(requests, &request, 1) != 1 || request == kQuit) ::_exit(0);
        if (request != kHold) continue;  // a release after letting go on its own
        bool told = false;
        const bool held = region->withLocked([&](uint8_t*, size_t) {
            reply(replies, kHeld);
            told = readWithin(requests, longestHoldMs) == kRelease;
        });
        reply(replies, !held ? kFailed : told ? kReleased : kLetGoOnItsOwn);
    }
}
}  // namespace

RegionHolder::RegionHolder(const std::string& name, int64_t longestHoldMs) {
    int requests[2], replies[2];
    if (::pipe(requests) != 0 || ::pipe(replies) != 0) return;
    m_Child = ::fork();
    if (m_Child == 0) {
        ::close(requests[1]);
        ::close(replies[0]);
        serve(name, longestHoldMs, requests[0], replies[1]);
    }
    ::close(requests[0]);
    ::close(replies[1]);
    m_Requests = requests[1];
    m_Replies = replies[0];
}

RegionHolder::~RegionHolder() {
    if (m_Child <= 0) return;
    release();
    reply(m_Requests, kQuit);
    ::close(m_Requests);
    ::close(m_Replies);
    ::waitpid(m_Child, nullptr, 0);
}

bool RegionHolder::command(char request, char expected) {
    if (m_Child <= 0) return false;
    reply(m_Requests, request);
    return readWithin(m_Replies, kReplyWaitMs) == expected;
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
