#pragma once
// The table program's options and its results: one JSON object per line,
// which bench/run collects into the table.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "measure.h"

namespace kelo::bench {

struct Options {
    std::string figure;
    std::string out;             // results file (JSON lines); standard output when empty
    std::vector<int> cores;      // the process's cores
    int helperCore = -1;         // the flood's sender
    int pairs = 8;               // kept pairs of batches
    double batchSeconds = 0.04;  // length of a floor batch
    double idleSeconds = 10.0;
    uint64_t memoryFrames = 1'000'000;
    // Latency batches are short, so that both sides meet the same load.
    int latencyBatch = 100;  // frames per batch, back to back
    int latencyPairs = 24;
    int spacedBatch = 25;  // frames per batch at the frame spacing
    int spacedPairs = 32;
    size_t replayRecords = 40'000;
    size_t floodDatagrams = 60'000;
};

// false after printing the usage.
bool parseOptions(int argc, char** argv, Options& options);
// The calling thread and every thread it starts later on these cores.
bool pinTo(const std::vector<int>& cores);

// A figure measured against its floor; goal is the highest median ratio that meets it.
nlohmann::json ratioRow(const std::string& id, const std::string& unit, const Interleaved& measured, double goal,
                        const std::string& check);
// A figure that could not be measured, and why.
nlohmann::json failedRow(const std::string& id, const std::string& reason);
void emit(const Options& options, const nlohmann::json& row);
// Emits the failed row and returns the exit code of a figure that failed.
int failed(const Options& options, const std::string& id, const std::string& reason);

}  // namespace kelo::bench
