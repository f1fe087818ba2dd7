#pragma once
// Calls into client code from the frame thread: a client's exception is
// logged and never unwinds through the library.
#include <exception>
#include <utility>

#include "base/logging.h"

namespace kelo {

template <typename Call>
void callClient(const char* what, Call&& call) noexcept {
    try {
        std::forward<Call>(call)();
    } catch (const std::exception& e) {
        KLOG_ERROR("client callback {} threw: {}", what, e.what());
    } catch (...) {
        KLOG_ERROR("client callback {} threw", what);
    }
}

}  // namespace kelo
