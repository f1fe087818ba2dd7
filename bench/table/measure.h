#pragma once
// How the table measures a figure: a floor and the library's path run in
// alternating batches in one process (floor, library, floor, library, ...),
// the first pair is thrown away, and each later pair gives one ratio
// library / floor. Both batches of a pair meet the same load of the machine,
// so a passing load moves a pair's two numbers together and not its ratio.
#include <cstddef>
#include <functional>
#include <vector>

namespace kelo::bench {

// Runs a batch of n items; returns the cost of one item in the figure's unit.
using Batch = std::function<double(size_t n)>;

struct BatchPlan {
    int pairs = 8;               // kept pairs; one more runs first and is discarded
    double batchSeconds = 0.04;  // about how long a floor batch takes
    size_t fixedItems = 0;       // when not 0, every batch has exactly this many items
};

struct Interleaved {
    std::vector<double> floor;    // cost per item of each kept floor batch
    std::vector<double> library;  // and of each kept library batch
    std::vector<double> ratios;   // library / floor of each kept pair
    size_t itemsPerBatch = 0;
};

Interleaved interleave(const Batch& floorBatch, const Batch& libraryBatch, const BatchPlan& plan);

double median(std::vector<double> values);
double lowest(const std::vector<double>& values);
// The p-quantile (0..1) by the nearest rank.
double quantile(std::vector<double> values, double p);

double steadySeconds();
// CPU time of the whole process (every thread), in seconds.
double processCpuSeconds();

// Nanoseconds per item of body() called n times.
template <class Body>
double nsPerItem(size_t n, Body&& body) {
    const double start = steadySeconds();
    for (size_t i = 0; i < n; ++i) body();
    return (steadySeconds() - start) * 1e9 / double(n);
}

// Keeps the compiler from dropping a result nobody reads.
template <class T>
inline void keep(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

}  // namespace kelo::bench
