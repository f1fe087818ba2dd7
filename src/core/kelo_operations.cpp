#include "core/kelo_operations.h"

namespace kelo {

bool VersionCacheOperation::IsAllVersionValid() {
    for (const auto& v : m_Versions)
        if (v.first == 0 && v.second == 0) return false;
    return true;
}

}  // namespace kelo
