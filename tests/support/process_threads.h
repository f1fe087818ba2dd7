#pragma once
// How many threads this process has now.
#include <dirent.h>

namespace kelo::test {

inline int processThreadCount() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n;
}

}  // namespace kelo::test
