/*
 * Picks the device the next version query asks, counts the replies per cache slot and caches a
 * version once it was seen often enough. Queries and replies meet only in m_Versions: a slot is
 * asked again and again until a version lands there, then skipped. Counter, sightings and cache
 * change under m_Mutex; logging and printing wait until it is released.
 */
#include "core/kelo_vx1_pro_operation.h"

#include <algorithm>

#include "base/console_output.h"
#include "base/logging.h"
#include "core/version_target.h"
#include "wire/frame.h"

// The product's log lines name the source file the system has always named.
#define PRO_LOG(level, ...) ::kelo::log::logAt(level, "kelovx1prooperation.cpp", __func__, __LINE__, __VA_ARGS__)

namespace kelo {
namespace {
// A device wants an update while its (first, second) is below its limit.
struct Limit {
    uint8_t first;
    uint8_t second;
};
constexpr Limit kHeadLimit{2, 2};
constexpr Limit kHandLimit{2, 9};
constexpr Limit kBaseLimit{2, 2};

// Compares first, then second: a hand at 2.8 is below 2.9, one at 3.0 is not. An unknown 0.0 is
// below each limit, so unlike in the first-generation rules it sets its bit.
bool below(const DevSoftVertion& v, Limit limit) {
    return v.first < limit.first || (v.first == limit.first && v.second < limit.second);
}
}  // namespace

// The caller holds m_Mutex; locking again here would deadlock.
bool KeloVx1ProOperation::allKnownLocked() const {
    return std::all_of(m_Versions.begin(), m_Versions.end(), [](const DevSoftVertion& v) { return v.known(); });
}

bool KeloVx1ProOperation::IsAllVersionValid() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return allKnownLocked();
}

VersionCache KeloVx1ProOperation::GetVersionCache() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Versions;
}

void KeloVx1ProOperation::FillGetVersionBuff(uint8_t* frame) {
    bool allValid = false;
    wire::VersionTarget target = wire::kTargetHead;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        allValid = allKnownLocked();
        if (allValid) {
            ++m_QueryCounter;
        } else {
            // Some slot is missing, so the cycle ends within four steps.
            for (;;) {
                // With the counter at 5 the search starts at slot 1, the base station; if that is
                // known, slot 2 is taken and the next query starts at slot 3. The counter's wrap
                // at 2^32 keeps the cycle, as that is a multiple of 4.
                const auto slot = VersionSlot(m_QueryCounter % kVersionSlots);
                ++m_QueryCounter;
                if (!m_Versions[slot].known()) {
                    target = targetOfSlot(slot);
                    break;
                }
            }
        }
    }
    if (allValid) PRO_LOG(spdlog::level::warn, "FillGetVersionBuff all valid");
    frame[wire::kVersionTargetByte] = target;
}

void KeloVx1ProOperation::OnVersionPack(const uint8_t* frame) {
    const int target = frame[wire::kVersionTargetByte];
    const uint8_t* at = frame + wire::kProVersionByte;
    const DevSoftVertion version{at[0], at[1], at[2]};
    const std::string_view name = versionTargetName(target);
    // The third number does not count: 0.0.5 is dropped too, since known() would never accept it.
    if (version.first == 0 && version.second == 0) {
        PRO_LOG(spdlog::level::warn, "Get Version all Zero for: {}", name);
        return;
    }
    const std::optional<VersionSlot> slot = slotOfTarget(target);
    if (!slot) return;
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Sightings& seen = m_Sightings[*slot];
        // Only a version not yet in the full map evicts one, so repeats of a remembered version
        // cost nothing. Among equally rare ones the lowest ordering key goes.
        if (seen.size() >= kMaxDistinctVersions && seen.find(version) == seen.end()) {
            seen.erase(std::min_element(seen.begin(), seen.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; }));
        }
        // A new version starts at 0 and becomes 1. Other replies in between do not reset a count:
        // A, A, B, A, A takes A at the fifth reply. Versions with equal ordering keys share one
        // count, and the numbers of the latest reply are cached.
        count = ++seen[version];
        if (count >= kSightingsToTake) m_Versions[*slot] = version;
    }
    if (count >= kSightingsToTake) {
        PRO_LOG(spdlog::level::info, "Set {} to version: {}.{}.{}", name, int(version.first), int(version.second),
                int(version.third));
    } else {
        PRO_LOG(spdlog::level::info, "{} version {}.{}.{} times: {}", name, int(version.first), int(version.second),
                int(version.third), count);
    }
}

uint32_t KeloVx1ProOperation::GetNeedUpdateMask() {
    // One copy serves both the printout and the mask, so the line shows exactly what was judged.
    const VersionCache v = GetVersionCache();
    consolePrintf("Ver:Head:(%d,%d)Left:(%d,%d)Right:(%d,%d)Base:(%d,%d)\n", v[kHeadSlot].first, v[kHeadSlot].second,
                  v[kLeftSlot].first, v[kLeftSlot].second, v[kRightSlot].first, v[kRightSlot].second,
                  v[kBaseStationSlot].first, v[kBaseStationSlot].second);
    uint32_t mask = 0;
    if (below(v[kHeadSlot], kHeadLimit)) mask |= kHeadNeedsUpdate;
    if (below(v[kLeftSlot], kHandLimit)) mask |= kLeftNeedsUpdate;
    if (below(v[kRightSlot], kHandLimit)) mask |= kRightNeedsUpdate;
    if (below(v[kBaseStationSlot], kBaseLimit)) mask |= kBaseNeedsUpdate;
    return mask;
}

}  // namespace kelo
