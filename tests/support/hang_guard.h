#pragma once
// Ends the process when a test hangs on a path that blocks (a FIFO, a device
// the library should never have opened): the run goes on with the next test
// instead of waiting for ctest's limit.
#include <memory>

namespace kelo::test {

class HangGuard {
public:
    // The process ends when the guard still lives after kSeconds.
    static constexpr unsigned kSeconds = 20;
    HangGuard();
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    std::shared_ptr<void> m_Watch;  // the system's side of the guard, where it needs one
};

}  // namespace kelo::test
