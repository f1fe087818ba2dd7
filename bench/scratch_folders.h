#pragma once
// Benchmarks that build library parts write trackConfig.json into the current
// folder, read the configuration file, create the statistics file and named
// regions: all of that goes into one scratch folder, removed at exit, so a
// benchmark never touches the user's settings or regions.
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
    setenv("XDG_RUNTIME_DIR", folder, 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
}

}  // namespace kelo::bench
