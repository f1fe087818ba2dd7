#include "core/product_holder.h"

#include "core/kelo_vx1_operation.h"
#include "core/kelo_vx1_pro_operation.h"
#include "base/debugger_output.h"

namespace kelo {

std::shared_ptr<IKeloOperation> ProductHolder::product() const {
    std::lock_guard<std::mutex> lock(m_ProductMutex);
    return m_LibUsbHardWare;
}

void ProductHolder::ensureProduct(bool pro) {
    // A release racing with this check comes after it, as it would after the
    // lock: the next frame makes the object again.
    if (m_Present.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(m_ProductMutex);
    if (m_LibUsbHardWare) return;
    if (pro) {
        log::debugOutput("KeloDevice::DisPatchData Create KeloVx1ProOperation");
        m_LibUsbHardWare = std::make_shared<KeloVx1ProOperation>();
    } else {
        m_LibUsbHardWare = std::make_shared<KeloVx1Operation>();
    }
    m_Present.store(true, std::memory_order_release);
}

void ProductHolder::releaseProduct() {
    std::lock_guard<std::mutex> lock(m_ProductMutex);
    m_LibUsbHardWare.reset();
    m_Present.store(false, std::memory_order_release);
}

}  // namespace kelo
