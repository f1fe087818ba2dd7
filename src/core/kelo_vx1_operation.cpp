/*
 * Turns one first-generation reply into four raw triples and the four cached versions, both
 * replaced under one lock, so that a reader meets the state of a single reply. Validity is judged
 * on the raw triples, the update mask on a copy of the cache. firstGenCompatible works on such a
 * copy and its mask, and needs no lock.
 */
#include "core/kelo_vx1_operation.h"

#include "wire/frame.h"

namespace kelo {
namespace {
constexpr uint8_t kPendingMark = 0x91;
constexpr uint8_t kPendingFirst = 0;
constexpr uint8_t kPendingSecond = 4;

// A device wants an update while its second number is below its limit.
constexpr uint8_t kHeadSecondLimit = 4;
constexpr uint8_t kHandSecondLimit = 5;
constexpr uint8_t kBaseSecondLimit = 2;

struct FirstSecond {
    uint8_t first;
    uint8_t second;
};
// A cell of the release table: one version, or two alternatives.
struct Alternatives {
    FirstSecond a;
    FirstSecond b;
    bool admits(const DevSoftVertion& v) const {
        return (v.first == a.first && v.second == a.second) || (v.first == b.first && v.second == b.second);
    }
};
struct ReleaseSet {
    Alternatives head, left, right, base;
};
// Cells run head, left, right, base, which is not the cache's slot order. A cell with a single
// version repeats it as both alternatives.
constexpr ReleaseSet kReleaseSets[] = {
    {{{2, 3}, {2, 3}}, {{2, 4}, {2, 4}}, {{2, 4}, {2, 4}}, {{3, 1}, {3, 1}}},
    {{{2, 2}, {1, 2}}, {{2, 3}, {2, 3}}, {{2, 3}, {2, 3}}, {{3, 0}, {3, 0}}},
    {{{2, 1}, {2, 1}}, {{2, 2}, {2, 2}}, {{2, 2}, {2, 2}}, {{2, 1}, {2, 1}}},
    {{{2, 0}, {1, 1}}, {{2, 1}, {1, 2}}, {{2, 1}, {1, 2}}, {{2, 0}, {1, 0}}},
};

// The first number is not compared: base 3.1 wants an update (1 < 2), head 2.4 does not (4 is not
// below 4). Without known(), a device still at 0.0 would count as outdated.
bool wantsUpdate(const DevSoftVertion& v, uint8_t secondLimit) { return v.known() && v.second < secondLimit; }
}  // namespace

void KeloVx1Operation::OnVersionPack(const uint8_t* frame) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (size_t i = 0; i < m_RawTriples.size(); ++i) {
        const uint8_t* t = frame + wire::kFirstGenTriplesByte + i * wire::kFirstGenTripleSize;
        m_RawTriples[i] = {t[0], t[1], t[2]};
    }
    auto version = [&](int raw) { return DevSoftVertion{m_RawTriples[raw].first, m_RawTriples[raw].second, 0}; };
    // Copied by name, not by index: the reply has the base station last, the cache has it second.
    m_Versions[kHeadSlot] = version(kRawHead);
    m_Versions[kBaseStationSlot] = version(kRawBase);
    m_Versions[kLeftSlot] = version(kRawLeft);
    m_Versions[kRightSlot] = version(kRawRight);
}

bool KeloVx1Operation::IsAllVersionValid() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const RawTriple& t : m_RawTriples) {
        // The cache could not tell this: without its mark the placeholder is version 0.4, which
        // known() accepts.
        const bool pending = t.mark == kPendingMark && t.first == kPendingFirst && t.second == kPendingSecond;
        const bool empty = t.mark == 0 && t.first == 0 && t.second == 0;
        if (pending || empty) return false;
    }
    return true;
}

uint32_t KeloVx1Operation::GetNeedUpdateMask() {
    // GetVersionCache takes m_Mutex, which is not recursive, so the lock must not be held here.
    const VersionCache v = GetVersionCache();
    uint32_t mask = 0;
    if (wantsUpdate(v[kHeadSlot], kHeadSecondLimit)) mask |= kHeadNeedsUpdate;
    if (wantsUpdate(v[kLeftSlot], kHandSecondLimit)) mask |= kLeftNeedsUpdate;
    if (wantsUpdate(v[kRightSlot], kHandSecondLimit)) mask |= kRightNeedsUpdate;
    if (wantsUpdate(v[kBaseStationSlot], kBaseSecondLimit)) mask |= kBaseNeedsUpdate;
    return mask;
}

VersionCache KeloVx1Operation::GetVersionCache() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Versions;
}

bool firstGenCompatible(const VersionCache& v, uint32_t needUpdateMask) {
    if (needUpdateMask == 0) return true;
    // A row must match as a whole: head 2.2 fits only the second row, with both hands at 2.3 and
    // the base at 3.0. A device at 0.0 matches no row.
    for (const ReleaseSet& set : kReleaseSets) {
        if (set.head.admits(v[kHeadSlot]) && set.left.admits(v[kLeftSlot]) && set.right.admits(v[kRightSlot]) &&
            set.base.admits(v[kBaseStationSlot]))
            return true;
    }
    return false;
}

}  // namespace kelo
