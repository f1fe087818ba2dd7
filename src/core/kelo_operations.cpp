/*
 * Reads the shared four-slot version array: one slot at 0.0 makes the set invalid, a slot outside
 * 0..3 reads 0.0.0.
 */
#include "core/kelo_operations.h"

namespace kelo {

bool VersionCacheOperation::IsAllVersionValid() {
    for (const auto& v : m_Versions)
        if (v.first == 0 && v.second == 0) return false;
    return true;
}

DevSoftVertion VersionCacheOperation::GetCachedVersion(int slot) {
    return slot >= 0 && slot < int(m_Versions.size()) ? m_Versions[size_t(slot)] : DevSoftVertion{};
}

}  // namespace kelo
