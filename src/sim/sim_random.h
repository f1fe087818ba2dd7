#pragma once
// A small deterministic random source for the virtual kit: the same seed
// gives the same stream on every platform and standard library.
#include <cmath>
#include <cstdint>
#include <numbers>

namespace kelo::sim {

class SimRandom {
public:
    explicit SimRandom(uint64_t seed) : m_State(seed) {}

    // Uniform in [0, 1).
    double uniform() { return double(nextBits() >> 11) * 0x1.0p-53; }
    // Normal with mean 0 and the given sigma (Box-Muller).
    double normal(double sigma) {
        if (sigma == 0.0) return 0.0;
        const double u1 = 1.0 - uniform();  // (0, 1]
        const double u2 = uniform();
        return sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }
    bool chance(double probability) { return probability > 0.0 && uniform() < probability; }

private:
    // splitmix64
    uint64_t nextBits() {
        uint64_t z = (m_State += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t m_State;
};

}  // namespace kelo::sim
