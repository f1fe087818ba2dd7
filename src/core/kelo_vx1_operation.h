#pragma once
// The first-generation product's version rules: one query asks every device,
// one reply carries all four versions as raw triples.
#include <array>
#include <cstdint>
#include <mutex>

#include "core/kelo_operation.h"

namespace kelo {

class KeloVx1Operation final : public IKeloOperation {
public:
    int GetProductType() override { return eKeloVx1; }
    // The first-generation query frame needs nothing from the product.
    void FillGetVersionBuff(uint8_t*) override {}
    void OnVersionPack(const uint8_t* frame) override;
    uint32_t GetNeedUpdateMask() override;
    // False while any device's triple is empty or still the placeholder
    // (0x91, 0, 4) of a device that has not told its version yet.
    bool IsAllVersionValid() override;
    VersionCache GetVersionCache() override;

private:
    struct RawTriple {
        uint8_t mark = 0;
        uint8_t first = 0;
        uint8_t second = 0;
    };
    // Reply order.
    enum { kRawHead, kRawLeft, kRawRight, kRawBase, kRawCount };

    std::mutex m_Mutex;  // guards the cache and the raw triples below
    VersionCache m_Versions{};
    std::array<RawTriple, kRawCount> m_RawTriples{};
};

// Whether a first-generation kit with these versions works together although
// some devices want an update: a mask of 0, or one of the version sets the
// devices were released in.
bool firstGenCompatible(const VersionCache& versions, uint32_t needUpdateMask);

}  // namespace kelo
