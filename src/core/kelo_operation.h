#pragma once
// Per-product operations: the firmware-version rules of one product (its
// query frame, its reply format, its cache and its update limits). The frame
// router creates the object when the first frame of a product arrives; the
// device context, the version-query threads and the client's thread share it
// through shared pointers, and each object guards its own state.
#include <array>
#include <cstdint>

namespace kelo {

enum ProductType { eKeloVx1 = 1, eKeloVx1Pro = 2 };

struct DevSoftVertion {
    uint8_t first = 0;
    uint8_t second = 0;
    uint8_t third = 0;

    // Known once its first or second number is set.
    bool known() const { return first != 0 || second != 0; }
    // Ordering of the current protocol's versions; equal keys count as the
    // same version (1.9.0 and 1.8.10 are both 1090).
    uint32_t orderingKey() const { return uint32_t(first) * 1000 + uint32_t(second) * 10 + uint32_t(third); }
    bool operator==(const DevSoftVertion&) const = default;
};

// Cache slots in the order both products keep them.
enum VersionSlot { kHeadSlot = 0, kBaseStationSlot = 1, kLeftSlot = 2, kRightSlot = 3 };
constexpr int kVersionSlots = 4;
using VersionCache = std::array<DevSoftVertion, kVersionSlots>;

// Need-update mask bits.
enum NeedUpdateBit : uint32_t {
    kHeadNeedsUpdate = 1u << 0,
    kLeftNeedsUpdate = 1u << 1,
    kRightNeedsUpdate = 1u << 2,
    kBaseNeedsUpdate = 1u << 3,
};

class IKeloOperation {
public:
    virtual int GetProductType() = 0;
    // Completes a query frame in place.
    virtual void FillGetVersionBuff(uint8_t* frame) = 0;
    // Takes a 64-byte reply (first generation: deciphered).
    virtual void OnVersionPack(const uint8_t* frame) = 0;
    virtual uint32_t GetNeedUpdateMask() = 0;
    virtual bool IsAllVersionValid() = 0;
    // The four cached versions, taken together.
    virtual VersionCache GetVersionCache() = 0;

protected:
    // Owners hold the concrete object through a shared pointer, which
    // destroys it by its own type; nobody deletes through the interface.
    ~IKeloOperation() = default;
};

}  // namespace kelo
