#pragma once
// The figures of the table, one function each; every one writes its rows
// (measured, or failed with the reason) and returns the process's exit code.
#include "report.h"

namespace kelo::bench {

int decodeFigure(const Options& options);
int handFrameFigure(const Options& options);
int usbEntryFigure(const Options& options);
int replayFigure(const Options& options);
int floodFigure(const Options& options);
int latencyFigure(const Options& options);
int fusionFigure(const Options& options);
int idleUsbFigure(const Options& options);
int idleNetworkFigure(const Options& options);
int memoryFigure(const Options& options);

}  // namespace kelo::bench
