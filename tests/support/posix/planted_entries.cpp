// Entries of POSIX's kinds: FIFOs, links to devices, folders.
#include "support/planted_entries.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kelo::test {
namespace fs = std::filesystem;
namespace {
PlantedEntry notRegular(const std::string& path) {
    // symlink_status looks at the entry itself and does not follow a link to its device. The path
    // is captured by value, as the check runs after this call has returned.
    return {path, [path] { return !fs::is_regular_file(fs::symlink_status(path)); }, nullptr};
}
}  // namespace

std::vector<PlantableKind> plantableKinds() {
    return {
        {"fifo", plantPipe},
        {"link-to-dev-zero",
         [](const std::string& path) {
             fs::create_symlink("/dev/zero", path);
             return notRegular(path);
         }},
        {"folder",
         [](const std::string& path) {
             fs::create_directory(path);
             return notRegular(path);
         }},
    };
}

std::vector<PlantedEntry> deviceEntries(const std::string&) { return {}; }

PlantedEntry plantPipe(const std::string& name) {
    // A failed mkfifo marks the test as failed, but the entry is still returned.
    EXPECT_EQ(::mkfifo(name.c_str(), 0600), 0) << name;
    // is_fifo reads only the file's status and never opens the pipe, so the check cannot block.
    return {name, [name] { return fs::is_fifo(name); }, nullptr};
}

}  // namespace kelo::test
