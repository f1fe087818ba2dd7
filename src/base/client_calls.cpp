#include "base/client_calls.h"

namespace kelo {
namespace {
// Calls into client code nest (a listener's call that reaches a registered
// function, a callback that raises another event).
thread_local int t_ClientCallDepth = 0;
}  // namespace

ClientCallScope::ClientCallScope() noexcept { ++t_ClientCallDepth; }
ClientCallScope::~ClientCallScope() { --t_ClientCallDepth; }
bool ClientCallScope::active() noexcept { return t_ClientCallDepth > 0; }

void CallsInFlight::waitIdle() const {
    for (int running = m_Count.load(); running != 0; running = m_Count.load()) m_Count.wait(running);
}

}  // namespace kelo
