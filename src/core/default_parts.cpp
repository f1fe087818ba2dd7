// The production parts of the process-wide device context.
#include "core/kelo_winform.h"
#include "decode/kelo_zeromq.h"
#include "publish/null_zmq_context.h"
#include "transport/kudp.h"
#include "transport/memory_shared.h"
#include "transport/win_hid_usb.h"

namespace kelo {

namespace {
constexpr const char* kCommandGateName = "{797F5EDB-EA7C-4B90-A7B6-15CB7F7C4EC1}";
}

ContextParts defaultContextParts() {
    ContextParts parts;
    parts.makeUsb = [] { return std::make_shared<WinHidUsb>(); };
    parts.makeUdp = [] { return std::make_unique<KUDP>(); };
    // ZeroMQ publishing is not part of this build yet: records go nowhere.
    parts.makeZmq = [] { return std::make_unique<NullZmqContext>(); };
    parts.makeDecoder = [](IDecoderOwner& owner) { return std::make_unique<KELO_ZeroMQ>(owner); };
    parts.makeCommandGate = [] { return MemoryShared::create(kCommandGateName); };
    return parts;
}

}  // namespace kelo
