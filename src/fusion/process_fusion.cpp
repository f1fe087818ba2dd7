#include "fusion/process_fusion.h"
#include "base/process_lifetime.h"

#include "fusion/null_head_fusion.h"

namespace kelo {

std::shared_ptr<IHeadFusion> processHeadFusion() {
    // Leaked on purpose: library threads may still use it while the process exits.
    return processLifetime<std::shared_ptr<IHeadFusion>>(
        [] { return new std::shared_ptr<IHeadFusion>(std::make_shared<NullHeadFusion>()); });
}

}  // namespace kelo
