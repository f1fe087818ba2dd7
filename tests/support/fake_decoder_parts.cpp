/*
 * Builds raw frames for decoder tests and keeps copies of what the decoder sends out. Outgoing
 * messages and drained frames are copied as 64 bytes each, so the source buffer must hold that
 * many and can be reused afterwards.
 */
#include "support/fake_decoder_parts.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"

namespace kelo::test {

Bytes64 frame69(uint8_t version, uint8_t device, std::initializer_list<BytePatch> patches) {
    Bytes64 f{};
    f[0] = 0x69;
    f[1] = version;
    f[2] = device;
    // Later patches overwrite earlier ones, and bytes beyond the frame are dropped: three bytes at
    // offset 62 fill only 62 and 63.
    for (const BytePatch& p : patches)
        for (size_t i = 0; i < p.bytes.size() && p.offset + i < f.size(); ++i) f[p.offset + i] = p.bytes[i];
    return f;
}

void FakePublisher::SetWithWindowsKeloData(const KeloData& record, bool firstGenClass2) {
    ++publications;
    lastRecord = record;
    lastFirstGenClass2 = firstGenClass2;
}

bool FakePublisher::SendDeviceMessage(const uint8_t* message) {
    if (!hasDeviceSocket) return false;
    Bytes64 copy;
    std::memcpy(copy.data(), message, copy.size());
    deviceMessages.push_back(copy);
    return true;
}

bool FakePublisher::TakeHeadingOffset(float& offset) {
    // An offset is handed out once; without one, the argument stays untouched.
    if (!pendingHeadingOffset) return false;
    offset = *pendingHeadingOffset;
    pendingHeadingOffset.reset();
    return true;
}

std::vector<Bytes64> DecoderRig::takeSentFrames() {
    std::vector<Bytes64> frames;
    outbound.drain([&](uint8_t* frame) {
        Bytes64 copy;
        std::memcpy(copy.data(), frame, copy.size());
        frames.push_back(copy);
    });
    return frames;
}

}  // namespace kelo::test
