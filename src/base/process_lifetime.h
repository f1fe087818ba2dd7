#pragma once
// The process-wide objects of the library (the device context, the
// configuration, the listener, the log state) are created on first use and
// never destroyed: library threads may still use them while the process
// exits, after static destruction has begun.
#include <utility>

namespace kelo {

// The one object that make() builds on the first call for this call site's
// type; later calls return it. Two racing first calls build it once.
template <typename T, typename Make>
T& processLifetime(Make&& make) {
    static T* object = std::forward<Make>(make)();
    return *object;
}

}  // namespace kelo
