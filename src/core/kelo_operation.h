#pragma once
// Per-product operations (firmware-version query rules). Created by the frame
// router when the first frame of a product arrives.
#include <cstdint>

namespace kelo {

enum ProductType { eKeloVx1 = 1, eKeloVx1Pro = 2 };

struct DevSoftVertion {
    uint8_t first = 0;
    uint8_t second = 0;
    uint8_t third = 0;
};

class IKeloOperation {
public:
    virtual ~IKeloOperation() = default;
    virtual int GetProductType() = 0;
    virtual void FillGetVersionBuff(uint8_t* frame) = 0;
    virtual void OnVersionPack(const uint8_t* frame) = 0;
    virtual uint32_t GetNeedUpdateMask() = 0;
    virtual bool IsAllVersionValid() = 0;
    // The cached version of one device: 0 head, 1 base station, 2 left
    // controller, 3 right controller.
    virtual DevSoftVertion GetCachedVersion(int slot) = 0;
};

// Cache slots in the order the products keep them.
enum VersionSlot { kHeadSlot = 0, kBaseStationSlot = 1, kLeftSlot = 2, kRightSlot = 3 };

}  // namespace kelo
