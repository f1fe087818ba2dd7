#pragma once
// The one guard around every call that crosses the library's boundary, in
// either direction: exported functions (an exception is logged with the
// function's name and the documented neutral result is returned, so nothing
// unwinds into the client) and calls into client code (an exception is
// logged and the library's thread goes on).
//
// The unwinding of pthread_exit and of a thread's cancellation is no error
// and goes on through the guard: the thread is ending, and stopping that
// unwind would abort the process.
#include <cxxabi.h>

#include <exception>
#include <string_view>

#include "base/client_calls.h"
#include "base/logging.h"

namespace kelo {

template <typename Result, typename Body>
Result guarded(std::string_view function, Result neutral, Body&& body) {
    try {
        return body();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        log::logAt(spdlog::level::err, __FILE__, function, __LINE__, "{} failed: {}", function, e.what());
    } catch (...) {
        log::logAt(spdlog::level::err, __FILE__, function, __LINE__, "{} failed", function);
    }
    return neutral;
}

template <typename Body>
void guardedVoid(std::string_view function, Body&& body) {
    guarded(function, 0, [&] {
        body();
        return 0;
    });
}

// Client code, guarded, with the running thread marked as inside it.
template <typename Body>
void callClient(std::string_view event, Body&& body) {
    ClientCallScope inside;
    guardedVoid(event, body);
}

}  // namespace kelo

#define KELO_GUARD(neutral, ...) return ::kelo::guarded(__func__, neutral, [&] { return __VA_ARGS__; })
#define KELO_GUARD_VOID(...) ::kelo::guardedVoid(__func__, [&] { __VA_ARGS__; })
