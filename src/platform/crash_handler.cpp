// The dump's name, the same on every system.
#include "platform/crash_handler.h"

#include <cstring>

namespace kelo::platform {
namespace {
constexpr const char* kDumpPrefix = "DumpDemo_v1.0";
}  // namespace

void formatDumpName(const std::tm& local, char* out) {
    // Fills digits from the right, zero-padded, then advances out: put(7, 2) writes "07".
    auto put = [&out](int value, int width) {
        for (int k = width - 1; k >= 0; --k) {
            out[k] = char('0' + value % 10);
            value /= 10;
        }
        out += width;
    };
    size_t prefix = std::strlen(kDumpPrefix);
    std::memcpy(out, kDumpPrefix, prefix);
    out += prefix;
    *out++ = '-';
    put(local.tm_year + 1900, 4);
    put(local.tm_mon + 1, 2);
    put(local.tm_mday, 2);
    *out++ = '-';
    put(local.tm_hour, 2);
    put(local.tm_min, 2);
    put(local.tm_sec, 2);
    // Five bytes include the terminating zero; the whole name takes 13 + 1 + 8 + 1 + 6 + 5 = 34
    // bytes, within kDumpNameSize.
    std::memcpy(out, ".dmp", 5);
}

}  // namespace kelo::platform
