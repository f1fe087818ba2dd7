/*
 * Lists the graphics adapters through a factory created from a library loaded for the call, and
 * answers whether a named adapter drives an output. The lookup converts the name to wide text and
 * runs a fresh enumeration each time, so it sees the present state. The results own their text and
 * hold no DXGI objects, so they outlive the library.
 */
#include "display/win32/dxgi_adapters.h"

#include <windows.h>
// After windows.h, which it relies on.
#include <dxgi.h>

#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "platform/dynamic_library.h"

namespace kelo::display {
namespace {

constexpr const char* kLibrary = "dxgi.dll";
constexpr const char* kCreateFactory = "CreateDXGIFactory1";
using CreateFactory = HRESULT(WINAPI*)(REFIID riid, void** factory);

// Lets unique_ptr give back a COM reference through Release, since COM objects must not be
// deleted.
struct Release {
    void operator()(IUnknown* object) const {
        if (object) object->Release();
    }
};
template <typename T>
using ComPtr = std::unique_ptr<T, Release>;

// The text as the ANSI code page reads it.
std::wstring ansiToWide(const char* text) {
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    // The length includes the terminator because -1 was passed as the input size: 0 means failure,
    // 1 an empty text, and "GPU" gives 4, cut back to 3 below.
    if (length <= 1) return {};
    std::wstring wide(size_t(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
    wide.resize(size_t(length) - 1);
    return wide;
}

// DXGI's codes are not in the system's message table: the number it is.
std::string hresultText(HRESULT result) { return fmt::format("HRESULT 0x{:08X}", static_cast<uint32_t>(result)); }

}  // namespace

std::optional<std::vector<DxgiAdapter>> dxgiAdapters(std::string& why) {
    std::string error;
    // Declared first: the factory and the adapters go before the library.
    std::unique_ptr<platform::DynamicLibrary> library = platform::DynamicLibrary::openSystem(kLibrary, error);
    if (!library) {
        why = std::string(kLibrary) + ": " + error;
        return std::nullopt;
    }
    const auto create = reinterpret_cast<CreateFactory>(library->symbol(kCreateFactory));
    if (!create) {
        why = std::string(kLibrary) + " has no " + kCreateFactory;
        return std::nullopt;
    }
    IDXGIFactory1* rawFactory = nullptr;
    const HRESULT created = create(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&rawFactory));
    // Takes ownership before the result is checked, so that every return path releases the
    // factory.
    ComPtr<IDXGIFactory1> factory(rawFactory);
    if (FAILED(created) || !factory) {
        why = std::string(kCreateFactory) + ": " + hresultText(created);
        return std::nullopt;
    }
    std::vector<DxgiAdapter> adapters;
    for (UINT index = 0;; ++index) {
        IDXGIAdapter1* rawAdapter = nullptr;
        // DXGI_ERROR_NOT_FOUND past the last one.
        if (FAILED(factory->EnumAdapters1(index, &rawAdapter))) break;
        ComPtr<IDXGIAdapter1> adapter(rawAdapter);
        DXGI_ADAPTER_DESC description{};
        // An adapter that cannot be described is left out, and the loop goes on with the next
        // index.
        if (FAILED(adapter->GetDesc(&description))) continue;
        IDXGIOutput* rawOutput = nullptr;
        // Asking for output 0 is enough to tell whether there are any; the returned reference is
        // owned below only so that it gets released.
        const bool hasOutput = SUCCEEDED(adapter->EnumOutputs(0, &rawOutput));
        ComPtr<IDXGIOutput> output(rawOutput);
        adapters.push_back({description.Description, hasOutput});
    }
    return adapters;
}

bool dxgiAdapterHasOutput(const char* description) {
    if (!description) return false;
    const std::wstring wanted = ansiToWide(description);
    std::string why;
    const std::optional<std::vector<DxgiAdapter>> adapters = dxgiAdapters(why);
    // A failed enumeration looks the same to the caller as an adapter without an output; the
    // reason in why is dropped here.
    if (!adapters) return false;
    for (const DxgiAdapter& adapter : *adapters)
        if (adapter.description == wanted) return adapter.hasOutput;
    return false;
}

}  // namespace kelo::display
