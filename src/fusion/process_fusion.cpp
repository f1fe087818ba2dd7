#include "fusion/process_fusion.h"

#include "fusion/null_head_fusion.h"

namespace kelo {

std::shared_ptr<IHeadFusion> processHeadFusion() {
    // Leaked on purpose: library threads may still use it while the process exits.
    static auto* fusion = new std::shared_ptr<IHeadFusion>(std::make_shared<NullHeadFusion>());
    return *fusion;
}

}  // namespace kelo
