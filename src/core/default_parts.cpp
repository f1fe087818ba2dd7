// The production parts of the process-wide device context.
#include "core/kelo_winform.h"
#include "decode/kelo_zeromq.h"
#include "publish/null_zmq_context.h"
#include "transport/kudp.h"
#include "transport/memory_shared.h"
#include "transport/win_hid_usb.h"

namespace kelo {

ContextParts defaultContextParts() {
    ContextParts parts;
    parts.makeUsb = [] { return std::make_shared<WinHidUsb>(); };
    parts.makeUdp = [] { return std::make_unique<KUDP>(); };
    // ZeroMQ publishing is not part of this build yet: records go nowhere.
    parts.makeZmq = [](ClientEvents&) { return std::make_unique<NullZmqContext>(); };
    parts.makeDecoder = [](const DecoderLinks& l) {
        DecoderDependencies dependencies;
        dependencies.clock = &l.clock;
        dependencies.statisticsFile = l.statisticsFile;
        return std::make_unique<KELO_ZeroMQ>(l.state, l.events, l.publisher, l.outbound, std::move(dependencies));
    };
    parts.makeCommandGate = [] { return MemoryShared::create(kCommandGateRegionName); };
    return parts;
}

}  // namespace kelo
