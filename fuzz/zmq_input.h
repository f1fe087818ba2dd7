#pragma once
// The ZeroMQ target's input: messages back to back, each
//   byte  bit 0: to the ROUTER socket (1) or the DEALER socket (0);
//         bits 1 .. 3: the number of frames less one (1 .. 8)
//   then  per frame a length byte and that many bytes (fewer at the end).
// At most kMostMessages messages an input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelo::fuzz {

struct ZmqInputMessage {
    bool toRouter = false;
    std::vector<std::vector<uint8_t>> frames;
};

struct ZmqInputReader {
    static constexpr size_t kMostMessages = 64;
    std::span<const uint8_t> rest;
    size_t count = 0;

    bool next(ZmqInputMessage& message) {
        if (rest.empty() || count == kMostMessages) return false;
        ++count;
        const uint8_t shape = take();
        message.toRouter = (shape & 1) != 0;
        message.frames.assign(size_t((shape >> 1) & 7) + 1, {});
        for (auto& frame : message.frames) {
            const size_t length = std::min<size_t>(take(), rest.size());
            frame.assign(rest.begin(), rest.begin() + length);
            rest = rest.subspan(length);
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
};

}  // namespace kelo::fuzz
