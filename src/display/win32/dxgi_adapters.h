#pragma once
// The graphics adapters as DXGI enumerates them (CreateDXGIFactory1 of the
// system's dxgi.dll, loaded for the call), each with whether it drives at
// least one output.
#include <optional>
#include <string>
#include <vector>

namespace kelo::display {

struct DxgiAdapter {
    std::wstring description;  // DXGI_ADAPTER_DESC's Description
    bool hasOutput = false;    // EnumOutputs gives output 0
};

// In DXGI's order; none, with why, when dxgi.dll or its factory cannot be had.
std::optional<std::vector<DxgiAdapter>> dxgiAdapters(std::string& why);

// Whether the first adapter whose description is exactly this text, read in
// the ANSI code page, drives an output. False for null and without DXGI.
bool dxgiAdapterHasOutput(const char* description);

}  // namespace kelo::display
