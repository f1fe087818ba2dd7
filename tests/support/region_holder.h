#pragma once
// Another process that takes a named region's mutex when asked and keeps it
// until told to let go, as a reader stopped in a debugger or a hung peer
// would. It is a child process (support/child_process.h), started when
// constructed: on Linux a fork, so make it before the test starts any
// thread.
#include <cstdint>
#include <string>

#include "support/child_process.h"

namespace kelo::test {

class RegionHolder {
public:
    // The process lets go on its own after longestHoldMs, so that code that
    // waits for the mutex without a bound ends too.
    explicit RegionHolder(const std::string& name, int64_t longestHoldMs = 10000);
    // Lets go and ends the process.
    ~RegionHolder();
    RegionHolder(const RegionHolder&) = delete;
    RegionHolder& operator=(const RegionHolder&) = delete;

    // True once the other process holds the mutex.
    bool hold();
    // True once it has let go when told; false when it had let go on its
    // own before (the longest hold ran out).
    bool release();

private:
    bool command(char request, char expected);

    ChildProcess m_Child;
    bool m_Holding = false;
};

// The two lines the library logs about a stall of a region of the given
// purpose and name ("published record", kPublishRegionName): when its copies
// start to be skipped, and when one gets through again after skipped ones.
inline std::string regionBusyLine(const std::string& purpose, const std::string& name) {
    return purpose + " region " + name +
           ": another process holds its mutex past 5 ms; copies are skipped until it lets go";
}
inline std::string regionFreeLine(const std::string& purpose, const std::string& name, int skipped) {
    return purpose + " region " + name + ": its mutex is free again; skipped copies: " + std::to_string(skipped);
}

}  // namespace kelo::test
