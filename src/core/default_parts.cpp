// The production parts of the process-wide device context.
#include "core/kelo_winform.h"
#include "decode/kelo_zeromq.h"
#include "platform/memory_shared.h"
#include "publish/zmq_context.h"
#include "transport/kudp.h"
#include "transport/win_hid_usb.h"

namespace kelo {
namespace {
// The publishing threads' haptic requests, to the process-wide context
// (found through its accessor once it exists).
class ContextHaptics final : public IDeviceCommands {
public:
    void triggerHapticPulse(int device, int intensity) override {
        if (KELO_WinForm* context = KELO_WinForm::existingInstance()) context->triggerHapticPulse(device, intensity);
    }
    void triggerHapticPulseM1(int device, float a, float b, float c) override {
        if (KELO_WinForm* context = KELO_WinForm::existingInstance()) context->triggerHapticPulseM1(device, a, b, c);
    }
};
}  // namespace

ContextParts defaultContextParts() {
    ContextParts parts;
    parts.makeUsb = [] { return std::make_shared<WinHidUsb>(); };
    parts.makeUdp = [] { return std::make_unique<KUDP>(); };
    parts.makeZmq = [](ClientEvents& events) {
        // Stateless; lives as long as the process, like the context.
        static ContextHaptics* haptics = new ContextHaptics();
        return std::make_unique<ZMQContext>(events, *haptics);
    };
    parts.makeDecoder = [](const DecoderLinks& links) { return std::make_unique<KELO_ZeroMQ>(links); };
    parts.makeCommandGate = [] { return MemoryShared::create(kCommandGateRegionName); };
    return parts;
}

}  // namespace kelo
