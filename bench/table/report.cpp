/*
 * Turns the command line into the Options of one figure and writes the outcome as a line of JSON.
 * parseOptions comes first and changes only the fields whose flags appear; pinTo then takes the
 * parsed cores before the figure runs. ratioRow and failedRow only build a row, emit sends it
 * where Options says, and failed joins building and emitting for a figure that gives up.
 */
#include "report.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>

namespace kelo::bench {
namespace {
// Empty items are skipped, so "2,,3" gives 2 and 3, and empty text gives an empty list.
std::vector<int> parseList(const std::string& text) {
    std::vector<int> values;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) values.push_back(std::atoi(item.c_str()));
    return values;
}

void usage() {
    std::fprintf(stderr,
                 "usage: kelo_bench_table FIGURE [--out FILE] [--cores A,B] [--helper-core C] [--pairs N]\n"
                 "         [--batch-ms MS] [--idle-seconds S] [--memory-frames N] [--latency-batch N]\n"
                 "         [--latency-pairs N] [--spaced-batch N] [--spaced-pairs N] [--replay-records N]\n"
                 "         [--flood-datagrams N]\n"
                 "FIGURE: decode hand usb replay flood latency fusion idle-usb idle-network memory\n"
                 "bench/run runs them all and prints the table.\n");
}
}  // namespace

bool parseOptions(int argc, char** argv, Options& o) {
    using Setter = std::function<void(const std::string&)>;
    // Raises a smaller value to the least one allowed: "--pairs 0" runs 1 pair, as does text that
    // is no number, which atoi reads as 0.
    auto integer = [](const std::string& v, int least) { return std::max(least, std::atoi(v.c_str())); };
    auto count = [](const std::string& v) { return std::strtoull(v.c_str(), nullptr, 10); };
    const std::map<std::string, Setter> setters = {
        {"--out", [&](const std::string& v) { o.out = v; }},
        {"--cores", [&](const std::string& v) { o.cores = parseList(v); }},
        {"--helper-core", [&](const std::string& v) { o.helperCore = std::atoi(v.c_str()); }},
        {"--pairs", [&](const std::string& v) { o.pairs = integer(v, 1); }},
        {"--batch-ms", [&](const std::string& v) { o.batchSeconds = std::atof(v.c_str()) / 1000.0; }},
        {"--idle-seconds", [&](const std::string& v) { o.idleSeconds = std::atof(v.c_str()); }},
        {"--memory-frames", [&](const std::string& v) { o.memoryFrames = count(v); }},
        {"--latency-batch", [&](const std::string& v) { o.latencyBatch = integer(v, 10); }},
        {"--latency-pairs", [&](const std::string& v) { o.latencyPairs = integer(v, 1); }},
        {"--spaced-batch", [&](const std::string& v) { o.spacedBatch = integer(v, 10); }},
        {"--spaced-pairs", [&](const std::string& v) { o.spacedPairs = integer(v, 1); }},
        {"--replay-records", [&](const std::string& v) { o.replayRecords = count(v); }},
        {"--flood-datagrams", [&](const std::string& v) { o.floodDatagrams = count(v); }},
    };
    if (argc < 2 || argv[1][0] == '-') {
        usage();
        return false;
    }
    o.figure = argv[1];
    // Flags and values come in twos after the figure's name. A flag left without a value is
    // refused like an unknown one; the setters before it have already changed o. A repeated flag
    // keeps its last value.
    for (int i = 2; i < argc; i += 2) {
        const auto setter = setters.find(argv[i]);
        if (setter == setters.end() || i + 1 >= argc) {
            usage();
            return false;
        }
        setter->second(argv[i + 1]);
    }
    return true;
}

// Affinity is inherited when a thread is created, so this must run before the figure starts its
// threads; those already running keep their own mask.
bool pinTo(const std::vector<int>& cores) {
    if (cores.empty()) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) CPU_SET(c, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

nlohmann::json ratioRow(const std::string& id, const std::string& unit, const Interleaved& m, double goal,
                        const std::string& check) {
    // The median of the pairs' ratios, not the ratio of the two medians written beside it: floors
    // 10, 20, 30 with library costs 12, 20, 45 give ratios 1.2, 1.0, 1.5 and so 1.2, while both
    // medians are 20.
    const double ratio = median(m.ratios);
    return {{"id", id},
            {"kind", "ratio"},
            {"unit", unit},
            {"floor", median(m.floor)},
            {"library", median(m.library)},
            {"ratio_min", lowest(m.ratios)},
            {"ratio_median", ratio},
            {"goal", goal},
            {"met", ratio <= goal},
            {"pairs", m.ratios.size()},
            {"items_per_batch", m.itemsPerBatch},
            {"check", check}};
}

nlohmann::json failedRow(const std::string& id, const std::string& reason) {
    return {{"id", id}, {"kind", "failed"}, {"reason", reason}};
}

void emit(const Options& options, const nlohmann::json& row) {
    if (options.out.empty()) {
        std::cout << row.dump() << std::endl;
        return;
    }
    // Appending lets figures run in separate processes share one results file, each adding its
    // line after the earlier ones.
    std::ofstream out(options.out, std::ios::app);
    out << row.dump() << '\n';
}

// The 1 returned here differs from the 2 that main returns for bad options or an unknown figure.
int failed(const Options& options, const std::string& id, const std::string& reason) {
    emit(options, failedRow(id, reason));
    return 1;
}

}  // namespace kelo::bench
