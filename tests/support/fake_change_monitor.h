#pragma once
// A change monitor the test drives in the place of udev's: announce() is a
// hidraw device coming or going. It tells whether the manager sits in a wait
// with nothing to end it, so a test can hold that no search happens.
#include <memory>

#include "transport/hid_change_monitor.h"

namespace kelo::test {

class FakeChangeMonitor {
public:
    FakeChangeMonitor();

    void announce();
    // The next wait (or the one going on) ends Failed.
    void failNextWait();
    // The manager waits, and no change, wake-up or failure is pending.
    bool blocked() const;
    int waits() const;
    // What the backend hands the manager (once).
    std::unique_ptr<IHidChangeMonitor> handOver();

    struct State;

private:
    std::shared_ptr<State> m_State;
};

}  // namespace kelo::test
