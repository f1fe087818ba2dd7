/*
 * Init marks the context initialised and logs once, however often it is called.
 */
#include "publish/null_zmq_context.h"

#include "base/logging.h"

namespace kelo {

bool NullZmqContext::Init() {
    if (!m_Initialized.exchange(true)) KLOG_INFO("publishing over ZeroMQ is not part of this build");
    return true;
}

}  // namespace kelo
