/*
 * Counts the entries of /proc/self/task, one per thread, skipping the dot entries; 0 means the
 * folder could not be opened.
 */
#include "support/process_threads.h"

#include <dirent.h>

namespace kelo::test {

int processThreadCount() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n;
}

}  // namespace kelo::test
