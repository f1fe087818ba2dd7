/*
 * Runs a floor and a library batch in turn, keeps the per-item cost of both, and reduces such
 * series to medians, minima and quantiles. interleave sizes the batches on the floor alone, then
 * uses that one size for both sides of each pair. What a cost means is left to the batch
 * functions, which return it.
 */
#include "measure.h"

#include <algorithm>
#include <ctime>

namespace kelo::bench {
namespace {
double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Items of a floor batch of about the planned length.
size_t batchItems(const Batch& floorBatch, const BatchPlan& plan) {
    if (plan.fixedItems) return plan.fixedItems;
    size_t n = 64;
    for (;;) {
        const double start = steadySeconds();
        floorBatch(n);
        const double took = steadySeconds() - start;
        // With 0.04 s planned, a trial must last 0.005 s to be scaled up: 4096 items in 0.008 s
        // give 20480. The cap on n ends the loop for a floor too fast to reach that.
        if (took >= plan.batchSeconds / 8 || n >= (size_t(1) << 30))
            return std::max<size_t>(16, size_t(double(n) * plan.batchSeconds / std::max(took, 1e-9)));
        n *= 4;
    }
}
}  // namespace

Interleaved interleave(const Batch& floorBatch, const Batch& libraryBatch, const BatchPlan& plan) {
    Interleaved out;
    out.itemsPerBatch = batchItems(floorBatch, plan);
    for (int pair = 0; pair <= plan.pairs; ++pair) {
        const double f = floorBatch(out.itemsPerBatch);
        const double l = libraryBatch(out.itemsPerBatch);
        if (pair == 0) continue;  // caches, clocks and the scheduler settle in the first pair
        out.floor.push_back(f);
        out.library.push_back(l);
        out.ratios.push_back(l / f);
    }
    return out;
}

double median(std::vector<double> values) { return quantile(std::move(values), 0.5); }

double lowest(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

double quantile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    // Of 8 values the median is index 4 (0.5 * 7 + 0.5), the upper middle one, not an average.
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

double steadySeconds() { return seconds(CLOCK_MONOTONIC); }
double processCpuSeconds() { return seconds(CLOCK_PROCESS_CPUTIME_ID); }

}  // namespace kelo::bench
