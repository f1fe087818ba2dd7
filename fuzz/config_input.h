#pragma once
// The configuration target's input: operations back to back, each
//   byte  what: low 3 bits the kind (Bool, Int, Double, String, Replace; the
//         rest wrap), the next bit a known key (the following byte picks one
//         of kKnownConfigKeys) or a free key (the following byte picks its
//         one byte from kFreeKeyBytes)
//   then  the value: Bool one byte, Int 4 bytes, Double 8 bytes (any bit
//         pattern), String and Replace a length byte and that many bytes.
// A key or a string ends at its first zero byte, as the C interface reads
// it. Missing bytes at the end of the input are zero.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "base/kelo_config.h"

namespace kelo::fuzz {

inline constexpr std::array<const char*, 10> kKnownConfigKeys = {
    configkey::kCellingMode,    configkey::kDebugApp,       configkey::kLogPackLost,
    configkey::kPermitHttp,     configkey::kFrameKey,       configkey::kZmqBindAddress,
    configkey::kHmdLibraryPath, configkey::kUdpPeerAddress, configkey::kHeadsetWindowWaitMs,
    configkey::kConsoleOutput};

// Free keys are one byte long, so that a campaign cannot grow the file
// without bound (every key stays in the process's copy for good): the bytes
// the writer escapes or passes through as they are, and a few letters.
inline constexpr std::array<uint8_t, 24> kFreeKeyBytes = {0x01, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x1F, '"',
                                                         '\\', '/',  'a',  'b',  'u',  '0',  ' ',  0x7F,
                                                         0x80, 0xA8, 0xC3, 0xE2, 0xED, 0xF0, 0xF8, 0xFF};

struct ConfigOperation {
    enum Kind : uint8_t { Bool, Int, Double, String, Replace };
    static constexpr uint8_t kKinds = 5;
    static constexpr uint8_t kKnownKey = 0x08;

    Kind kind = Bool;
    std::string key;      // Replace: none
    nlohmann::json value;  // Replace: the file's new text, as a string
};

struct ConfigInputReader {
    std::span<const uint8_t> rest;

    bool next(ConfigOperation& op) {
        if (rest.empty()) return false;
        const uint8_t what = take();
        op.kind = ConfigOperation::Kind((what & 0x07) % ConfigOperation::kKinds);
        op.key.clear();
        if (op.kind != ConfigOperation::Replace) {
            const uint8_t k = take();
            if (what & ConfigOperation::kKnownKey) op.key = kKnownConfigKeys[k % kKnownConfigKeys.size()];
            else op.key = std::string(1, char(kFreeKeyBytes[k % kFreeKeyBytes.size()]));
        }
        switch (op.kind) {
            case ConfigOperation::Bool: op.value = (take() & 1) != 0; break;
            case ConfigOperation::Int: op.value = takeValue<int32_t>(); break;
            case ConfigOperation::Double: op.value = takeValue<double>(); break;
            case ConfigOperation::String: op.value = cString(takeText()); break;
            case ConfigOperation::Replace: op.value = takeText(); break;
        }
        return true;
    }

private:
    uint8_t take() {
        if (rest.empty()) return 0;
        const uint8_t b = rest[0];
        rest = rest.subspan(1);
        return b;
    }
    template <typename T>
    T takeValue() {
        uint8_t bytes[sizeof(T)] = {};
        for (uint8_t& b : bytes) b = take();
        T value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    std::string takeText() {
        const size_t length = std::min<size_t>(take(), rest.size());
        std::string text(reinterpret_cast<const char*>(rest.data()), length);
        rest = rest.subspan(length);
        return text;
    }
    static std::string cString(const std::string& text) { return text.substr(0, text.find('\0')); }
};

}  // namespace kelo::fuzz
