// The library's threads as service threads of the process
// (platform/library_threads.h): a registry of their ids, and a watcher that
// the end of the main thread starts.
#include "platform/library_threads.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "base/process_lifetime.h"

namespace kelo::platform {
namespace {
constexpr auto kWatchPeriod = std::chrono::milliseconds(100);
// libzmq names its I/O and reaper threads so.
constexpr const char* kZmqThreadPrefix = "ZMQbg/";

long currentThreadId() { return long(::syscall(SYS_gettid)); }

struct Registry {
    std::mutex mutex;
    std::unordered_set<long> threads;
};
Registry& registry() {
    return processLifetime<Registry>([] { return new Registry(); });
}

bool isLibraryThread(long id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.threads.count(id) != 0;
}

std::string threadName(long id) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/comm", id);
    char name[32] = {};
    if (FILE* file = std::fopen(path, "re")) {
        if (!std::fgets(name, sizeof name, file)) name[0] = 0;
        std::fclose(file);
    }
    return name;
}

// True when every thread but the ended main thread is the library's.
bool onlyLibraryThreadsLeft() {
    const long main = long(::getpid());
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return false;
    bool only = true;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const long id = std::strtol(entry->d_name, nullptr, 10);
        if (id == main || isLibraryThread(id)) continue;
        if (threadName(id).rfind(kZmqThreadPrefix, 0) == 0) continue;
        only = false;
        break;
    }
    ::closedir(tasks);
    return only;
}

void onMainThreadEnd(void*) {
    try {
        std::thread([] {
            LibraryThreadMark mark;
            for (;;) {
                std::this_thread::sleep_for(kWatchPeriod);
                // As POSIX ends the process after its last thread.
                if (onlyLibraryThreadsLeft()) std::exit(0);
            }
        }).detach();
    } catch (...) {
        // No thread to watch with: the process lives on, as it would have.
    }
}
}  // namespace

LibraryThreadMark::LibraryThreadMark() : m_Id(currentThreadId()) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.threads.insert(m_Id);
}

LibraryThreadMark::~LibraryThreadMark() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.threads.erase(m_Id);
}

void endWithTheHostsThreads() {
    if (currentThreadId() != long(::getpid())) return;
    static const bool watched = [] {
        pthread_key_t key;
        // The key's destructor runs when the main thread ends by pthread_exit
        // (never when main returns or the process calls exit).
        if (::pthread_key_create(&key, onMainThreadEnd) != 0) return false;
        return ::pthread_setspecific(key, reinterpret_cast<void*>(1)) == 0;
    }();
    (void)watched;
}

}  // namespace kelo::platform
