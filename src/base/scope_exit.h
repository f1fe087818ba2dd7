#pragma once
// Runs a function when its scope is left, however it is left: a return, an
// exception, or the unwinding of pthread_exit and of a cancellation, which
// no catch clause may stop.
#include <utility>

namespace kelo {

template <typename F>
class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(F f) : m_F(std::move(f)) {}
    ~ScopeExit() { m_F(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F m_F;
};

}  // namespace kelo
