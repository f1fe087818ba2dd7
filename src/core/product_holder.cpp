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
    std::lock_guard<std::mutex> lock(m_ProductMutex);
    if (m_LibUsbHardWare) return;
    if (pro) {
        log::debugOutput("KeloDevice::DisPatchData Create KeloVx1ProOperation");
        m_LibUsbHardWare = std::make_shared<KeloVx1ProOperation>();
    } else {
        m_LibUsbHardWare = std::make_shared<KeloVx1Operation>();
    }
}

void ProductHolder::releaseProduct() {
    std::lock_guard<std::mutex> lock(m_ProductMutex);
    m_LibUsbHardWare.reset();
}

}  // namespace kelo
