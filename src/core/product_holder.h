#pragma once
// The per-product operation object (m_LibUsbHardWare): made by the first
// frame that reveals the product, dropped by a detach, a switch to the
// network or USB mode and a 0xBB frame. The frame router, the version query
// and its threads and the client's thread share it through shared pointers:
// an object dropped here lives on with whoever still holds it.
#include <atomic>
#include <memory>
#include <mutex>

#include "core/kelo_operation.h"

namespace kelo {

class ProductHolder {
public:
    // The current object, or null.
    std::shared_ptr<IKeloOperation> product() const;
    // Makes the object of the product a frame revealed unless one exists: a
    // current-protocol product (pro) or a first-generation one.
    void ensureProduct(bool pro);
    void releaseProduct();

private:
    // Guards the pointer m_LibUsbHardWare; the object guards its own state.
    mutable std::mutex m_ProductMutex;
    std::shared_ptr<IKeloOperation> m_LibUsbHardWare;
    // Whether m_LibUsbHardWare is set, written under m_ProductMutex: every
    // frame asks, nearly always once the object exists, and is answered
    // without the lock (whose two locked instructions wait for the frame's
    // stores before them).
    std::atomic<bool> m_Present{false};
};

}  // namespace kelo
