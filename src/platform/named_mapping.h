#pragma once
// A named block of memory that the processes of one user share: one of the
// three parts of a named region (named_region.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelo::platform {

constexpr size_t kNamedRegionSize = 4096;

// What a mapping's check under the region's lock found.
struct MappingRepair {
    bool whole = true;      // every byte can be touched
    bool repaired = false;  // another process had cut it short; it was made whole again
    int error = 0;          // why it could not be made whole (a <cerrno> value), when !whole

    // Whether there is anything to report; nearly every access finds nothing.
    bool worthReporting() const { return repaired || !whole; }
};

class INamedMapping {
public:
    virtual ~INamedMapping() = default;
    // The kNamedRegionSize bytes.
    virtual uint8_t* data() const = 0;
    // With the region's lock held, before any byte is touched: makes the
    // block whole again when another process cut it short.
    virtual MappingRepair makeWhole() = 0;
    // Logs what makeWhole found, once the lock is released: a log line is a
    // file write, and other processes wait for the lock.
    virtual void report(const MappingRepair& repair) = 0;
};

// The mapping of region name, created when missing, at the place
// namedRegionPlace gave for it. Null (logged) when it cannot be had.
std::unique_ptr<INamedMapping> openNamedMapping(const std::string& name, const std::string& place);

}  // namespace kelo::platform
