#pragma once
// The current protocol's version rules: each query asks one device, and a
// version is taken only after four equal replies.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>

#include "core/kelo_operation.h"

namespace kelo {

class KeloVx1ProOperation final : public IKeloOperation {
public:
    // Equal replies needed before a version is taken.
    static constexpr int kSightingsToTake = 4;
    // Distinct versions remembered per device. Devices send one; the bound
    // only keeps a stream of garbled replies from growing the maps without
    // end (the least seen version makes room).
    static constexpr size_t kMaxDistinctVersions = 32;

    int GetProductType() override { return eKeloVx1Pro; }
    // Puts the next device still missing into byte 4, cycling head, base
    // station, left, right.
    void FillGetVersionBuff(uint8_t* frame) override;
    void OnVersionPack(const uint8_t* frame) override;
    // Prints the versions it judges on standard output.
    uint32_t GetNeedUpdateMask() override;
    bool IsAllVersionValid() override;
    VersionCache GetVersionCache() override;

private:
    struct KeyLess {
        bool operator()(const DevSoftVertion& a, const DevSoftVertion& b) const {
            return a.orderingKey() < b.orderingKey();
        }
    };
    using Sightings = std::map<DevSoftVertion, int, KeyLess>;

    bool allKnownLocked() const;

    std::mutex m_Mutex;  // guards everything below
    VersionCache m_Versions{};
    uint32_t m_QueryCounter = 0;
    // One map per cache slot.
    std::array<Sightings, kVersionSlots> m_Sightings;
};

}  // namespace kelo
