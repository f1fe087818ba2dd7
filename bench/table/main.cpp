// The performance table's measuring program: one figure per run, in a
// process of its own (the library is a process-wide singleton, and idle and
// memory need a process that did nothing else). bench/run builds it, runs
// every figure on pinned cores and prints the table.
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "figures.h"

int main(int argc, char** argv) {
    using namespace kelo::bench;
    Options options;
    if (!parseOptions(argc, argv, options)) return 2;
    const std::map<std::string, std::function<int(const Options&)>> figures = {
        {"decode", decodeFigure}, {"hand", handFrameFigure},   {"usb", usbEntryFigure},
        {"replay", replayFigure}, {"flood", floodFigure},      {"latency", latencyFigure},
        {"fusion", fusionFigure}, {"idle-usb", idleUsbFigure}, {"idle-network", idleNetworkFigure},
        {"memory", memoryFigure},
    };
    const auto figure = figures.find(options.figure);
    if (figure == figures.end()) {
        std::fprintf(stderr, "unknown figure %s\n", options.figure.c_str());
        return 2;
    }
    if (!options.cores.empty() && !pinTo(options.cores))
        std::fprintf(stderr, "could not pin to the cores given; running unpinned\n");
    return figure->second(options);
}
