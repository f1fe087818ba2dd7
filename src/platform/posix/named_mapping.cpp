// The mapping of a named region: the data file NAME, 4096 bytes (at least),
// mapped shared. Another process may cut the file short; it is extended again
// under the region's lock before the mapping is touched.
#include "platform/named_mapping.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "base/logging.h"
#include "platform/posix/region_files.h"

namespace kelo::platform {
namespace {

// Grows a data file that is shorter than a region; 0 or the error number.
// Only ever grown: another process may have made it larger on purpose, and
// posix_fallocate never shrinks a file, even when that happens meanwhile.
int extendToRegionSize(int fd) {
    return longEnough(fd, kNamedRegionSize) ? 0 : ::posix_fallocate(fd, 0, off_t(kNamedRegionSize));
}

class DataFileMapping final : public INamedMapping {
public:
    DataFileMapping(std::string name, std::unique_ptr<MappedFile> file)
        : m_Name(std::move(name)), m_File(std::move(file)) {}

    uint8_t* data() const override { return m_File->bytes(); }

    MappingRepair makeWhole() override {
        MappingRepair repair;
        if (m_File->whole()) return repair;
        repair.error = extendToRegionSize(m_File->descriptor());
        repair.whole = repair.error == 0;
        repair.repaired = repair.whole;
        return repair;
    }

    void report(const MappingRepair& repair) override {
        if (repair.repaired) {
            m_ShortReported = false;
            KLOG_WARN("named region {}: its data file was cut short by another process; extended again", m_Name);
        }
        if (!repair.whole && !m_ShortReported.exchange(true))
            KLOG_ERROR("named region {}: its data file was cut short by another process and cannot be extended: {}; "
                       "accesses are skipped",
                       m_Name, std::strerror(repair.error));
    }

private:
    const std::string m_Name;
    const std::unique_ptr<MappedFile> m_File;
    // A failure that repeats at every access is logged when it starts.
    std::atomic<bool> m_ShortReported{false};
};
}  // namespace

std::unique_ptr<INamedMapping> openNamedMapping(const std::string& name, const std::string& place) {
    const std::string& path = place;
    FileDescriptor fd(openNoFollow(path, O_RDWR | O_CREAT, kRegionFileMode));
    if (!fd) {
        KLOG_ERROR("named region file {} cannot be opened: {}", path, std::strerror(errno));
        return nullptr;
    }
    if (!isOwnedRegularFile(fd.get(), path)) return nullptr;
    if (const int error = extendToRegionSize(fd.get())) {
        KLOG_ERROR("named region file {} cannot be extended: {}", path, std::strerror(error));
        return nullptr;
    }
    void* address = mapShared(fd.get(), kNamedRegionSize, path);
    if (!address) return nullptr;
    return std::make_unique<DataFileMapping>(name,
                                             std::make_unique<MappedFile>(std::move(fd), address, kNamedRegionSize));
}

}  // namespace kelo::platform
