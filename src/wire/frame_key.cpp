/*
 * Turns the configured hex text into the four-word cipher key. Parsing is strict: a wrong length
 * or a single bad digit rejects the whole text, and loading then falls back to a default key with
 * a warning instead of failing.
 */
#include "wire/frame_key.h"

#include "base/kelo_config.h"
#include "base/logging.h"

namespace kelo {
namespace {
constexpr size_t kKeyBytes = 16;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<xxtea::Key> parseFrameKey(std::string_view hex) {
    // The exact length is checked first, so the loop can index all 32 characters; spaces or a 0x
    // prefix are rejected.
    if (hex.size() != 2 * kKeyBytes) return std::nullopt;
    xxtea::Key key{};
    for (size_t i = 0; i < kKeyBytes; ++i) {
        int high = hexValue(hex[2 * i]);
        int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // Text starting 01020304 makes key[0] 0x04030201, as the first byte goes into the lowest
        // bits.
        key[i / 4] |= uint32_t(high << 4 | low) << (8 * (i % 4));
    }
    return key;
}

xxtea::Key loadFrameKey(const KeloConfig& config) {
    auto text = config.readString(configkey::kFrameKey);
    if (text) {
        if (auto key = parseFrameKey(*text)) return *key;
        KLOG_WARN("setting {} is not 32 hex digits: enciphered frames cannot be checked", configkey::kFrameKey);
    } else {
        KLOG_WARN("setting {} is missing: enciphered frames cannot be checked", configkey::kFrameKey);
    }
    return xxtea::Key{};
}

}  // namespace kelo
