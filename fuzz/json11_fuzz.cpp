// The configuration file's reader over any text, and its writer after it:
// whatever the reader accepts, the writer's text reads back to the same value
// (the file is read, changed and written back by several programs). Numbers
// compare by value (-0 is written "-0" and read back as the integer 0), and
// the writer puts null for a number that is not finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json11_reader.h"
#include "base/json11_writer.h"

namespace {
nlohmann::json asWritten(const nlohmann::json& value) {
    if (value.is_number_float() && !std::isfinite(value.get<double>())) return nullptr;
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value) out.push_back(asWritten(element));
        return out;
    }
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, member] : value.items()) out[key] = asWritten(member);
        return out;
    }
    return value;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto value = kelo::json11::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    const auto again = kelo::json11::parse(kelo::json11::dump(*value));
    if (!again || *again != asWritten(*value)) std::abort();
    return 0;
}
