#pragma once
// What a user (or a stray process of the same user) may leave where the
// library expects a regular file: entries of the system's own kinds that an
// open must refuse at once, never block on, read without end or replace.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelo::test {

struct PlantedEntry {
    std::string path;
    // Still what was planted: nothing replaced it with a regular file, and
    // nothing opened it where an open would have used it up. Asked once:
    // the look at a named pipe is an open of its own.
    std::function<bool()> leftInPlace;
    // Whatever must stay open for the entry to exist (a pipe's server end).
    std::shared_ptr<void> keeper;
};

// A kind of entry that can be planted under any path of a folder that exists.
struct PlantableKind {
    std::string name;
    std::function<PlantedEntry(const std::string& path)> plant;
};

// Linux: a FIFO, a link to /dev/zero and a folder. Windows: a folder (a link
// to a device does not resolve under Wine; the device names below stand for
// the rest).
std::vector<PlantableKind> plantableKinds();

// Paths that name a device of the system wherever they are given: none on
// Linux (there the kinds above reach the devices); on Windows a device name
// inside folder (NUL), a bare one (COM1) and a named pipe of this process.
std::vector<PlantedEntry> deviceEntries(const std::string& folder);

// A pipe that no peer serves, so that an open or a read would wait for one:
// a FIFO at name on Linux, on Windows a named pipe in the pipe namespace
// (name only makes it this test's own).
PlantedEntry plantPipe(const std::string& name);

}  // namespace kelo::test
