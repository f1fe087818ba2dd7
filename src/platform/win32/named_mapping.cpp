// The mapping of a named region: a file mapping of the paging file. No other
// process can cut it short, so it is always whole.
#include "platform/named_mapping.h"

#include "platform/win32/region_objects.h"

namespace kelo::platform {
namespace {
class PagingFileMapping final : public INamedMapping {
public:
    explicit PagingFileMapping(std::unique_ptr<SharedView> view) : m_View(std::move(view)) {}

    uint8_t* data() const override { return m_View->bytes(); }
    MappingRepair makeWhole() override { return {}; }
    void report(const MappingRepair&) override {}

private:
    const std::unique_ptr<SharedView> m_View;
};
}  // namespace

std::unique_ptr<INamedMapping> openNamedMapping(const std::string& /*name*/, const std::string& place) {
    auto view = openSharedView(place, kNamedRegionSize);
    if (!view) return nullptr;
    return std::make_unique<PagingFileMapping>(std::move(view));
}

}  // namespace kelo::platform
