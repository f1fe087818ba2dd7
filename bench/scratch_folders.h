#pragma once
// The decoder writes trackConfig.json into the current folder, reads the
// configuration file and creates the statistics file below the state folder:
// a benchmark keeps all of them out of the user's way, and removes them
// afterwards.
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace kelo::bench {

inline void useScratchFolders() {
    static bool done = false;
    if (done) return;
    done = true;
    static char folder[] = "/tmp/kelobench-XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) return;
    setenv("XDG_STATE_HOME", folder, 1);
    setenv("XDG_CONFIG_HOME", folder, 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
}

}  // namespace kelo::bench
