#pragma once
// The two products' operation objects. They hold the firmware-version cache
// the version query fills; the query itself is not part of this build yet,
// so the caches stay empty.
#include <array>
#include <cstddef>

#include "core/kelo_operation.h"

namespace kelo {

class VersionCacheOperation : public IKeloOperation {
public:
    void FillGetVersionBuff(uint8_t*) override {}
    void OnVersionPack(const uint8_t*) override {}
    uint32_t GetNeedUpdateMask() override { return 0; }
    // A cached version counts as known when its first or second number is set.
    bool IsAllVersionValid() override;
    DevSoftVertion GetCachedVersion(int slot) override;

protected:
    // head, base station, left controller, right controller
    std::array<DevSoftVertion, 4> m_Versions{};
};

class KeloVx1Operation final : public VersionCacheOperation {
public:
    int GetProductType() override { return eKeloVx1; }
};

class KeloVx1ProOperation final : public VersionCacheOperation {
public:
    int GetProductType() override { return eKeloVx1Pro; }
};

}  // namespace kelo
