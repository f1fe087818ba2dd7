// Placeholder until the SetupAPI backend of this folder lands: no HID
// interface is found, and the manager searches at its fixed pace.
#include "transport/hid_change_monitor.h"
#include "transport/hidapi_backend.h"

namespace kelo {
namespace {
class NoHidBackend final : public IHidBackend {
public:
    std::vector<HidInterfaceInfo> enumerate() override { return {}; }
    std::unique_ptr<IHidDevice> open(const std::string&) override { return nullptr; }
};
}  // namespace

std::shared_ptr<IHidBackend> makeHidapiBackend() { return std::make_shared<NoHidBackend>(); }

std::unique_ptr<IHidChangeMonitor> openHidChangeMonitor() { return nullptr; }

}  // namespace kelo
