// Named regions as files on Linux: the files, their modes, layout and
// markers, the folder checks, files cut short or left unmarked by another
// process, and a region outliving the processes that used it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/memory_shared.h"
#include "platform/named_region.h"
#include "platform/posix/region_files.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"
#include "support/region_counter.h"

namespace kelo {
namespace {

// The name doubles as the data file's name; "_mutex" and "_event" are appended for its two
// companions.
const std::string kTestRegion = "{0A1B2C3D-TEST-4E5F}";

// XDG_RUNTIME_DIR must be set, because a std::string cannot be built from a null pointer.
std::string runtimeFolder() { return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/KeloSDK"; }

// Reads in the machine's own byte order, and memcpy allows any alignment. There is no bounds
// check: callers make sure of the size first.
uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Runs body in a child process; its return value is the exit code.
pid_t spawn(const std::function<int()>& body) {
    // _exit ends the child without running destructors or exit handlers copied from the parent. A
    // failed EXPECT in the child would not reach the parent, so bodies report through their exit
    // code.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
}

// Also reaps the child. One killed by a signal gives -1, a value that no body here returns.
int exitCode(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NamedRegion, FilesModesAndMarkers) {
    auto region = MemoryShared::create(kTestRegion);
    ASSERT_TRUE(region->mapped());
    struct stat st {};
    ASSERT_EQ(::stat(runtimeFolder().c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions: the owner alone may enter
    // the folder or open the data file.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string base = runtimeFolder() + "/" + kTestRegion;
    ASSERT_EQ(::stat(base.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 4096);

    auto mutexFile = test::readFile(base + "_mutex");
    ASSERT_GE(mutexFile.size(), 8u);
    // The marker is the first word of a companion file. It is a literal here, so changing the
    // platform constant alone fails this test.
    EXPECT_EQ(u32At(mutexFile, 0), 0x58544D4Bu);
    auto eventFile = test::readFile(base + "_event");
    ASSERT_EQ(eventFile.size(), 8u);
    EXPECT_EQ(u32At(eventFile, 0), 0x5456454Bu);
    // The second word counts pulses. It starts at 0 and is read back from the file, so two pulses
    // must show as 2 there.
    EXPECT_EQ(u32At(eventFile, 4), 0u);
    region->pulse();
    region->pulse();
    EXPECT_EQ(u32At(test::readFile(base + "_event"), 4), 2u);
}


TEST(NamedRegion, ExistingDataFileIsExtendedButNeverTruncated) {
    ::mkdir(runtimeFolder().c_str(), 0700);
    {
        // This stream closes at the end of its statement and the other at the end of the block, so
        // both files have their full contents before the regions open them.
        std::ofstream(runtimeFolder() + "/short", std::ios::binary) << "hello";
        std::ofstream longer(runtimeFolder() + "/long", std::ios::binary);
        longer << std::string(8192, 'x');
    }
    auto shortRegion = MemoryShared::create("short");
    auto longRegion = MemoryShared::create("long");
    std::string seen;
    ASSERT_TRUE(shortRegion->withLocked([&](uint8_t* data, size_t size) {
        EXPECT_EQ(size, 4096u);
        seen.assign(reinterpret_cast<char*>(data), 5);
        // The bytes added after "hello" read as zero.
        EXPECT_EQ(data[4095], 0);
    }));
    EXPECT_EQ(seen, "hello");
    EXPECT_EQ(test::readFile(runtimeFolder() + "/short").size(), 4096u);
    // A file larger than the region keeps its length; shrinking it could cut off memory that
    // another process has mapped.
    EXPECT_EQ(test::readFile(runtimeFolder() + "/long").size(), 8192u);
    EXPECT_TRUE(longRegion->mapped());
}


TEST(NamedRegion, FolderOfAnotherUserOrALinkIsRefused) {
    const std::string folder = runtimeFolder();
    // Giving a folder to another owner needs root, so the link part below is skipped for other
    // users as well.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(platform::namedRegionFolder(), "");
    EXPECT_FALSE(MemoryShared::create(kTestRegion)->mapped());
    // Frees the name for the link that follows.
    ASSERT_EQ(::rmdir(folder.c_str()), 0);

    const std::string elsewhere = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/elsewhere";
    // This folder has the right owner and mode, so the refusal below can only come from the link.
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
    EXPECT_EQ(platform::namedRegionFolder(), "");
    EXPECT_FALSE(MemoryShared::create(kTestRegion)->mapped());
}


TEST(NamedRegion, WithoutRuntimeFolderVariableUsesPerUserTmpFolder) {
    // Copied into a string because the pointer from getenv may no longer be valid once the
    // variable is removed.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string expected = "/tmp/KeloSDK-" + std::to_string(::geteuid());
    struct stat st {};
    // Taken before the call, which may create the folder, so that the test removes it at the end
    // only if it was not there before. lstat does not follow a link.
    const bool existed = ::lstat(expected.c_str(), &st) == 0;
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string folder = platform::namedRegionFolder();
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // A folder that was already there under another owner, or something that is not a folder, must
    // be refused, not used.
    if (existed && (st.st_uid != ::geteuid() || !S_ISDIR(st.st_mode))) {
        EXPECT_EQ(folder, "");
    } else {
        EXPECT_EQ(folder, expected);
    }
    if (!existed) ::rmdir(expected.c_str());
}


TEST(NamedRegion, ProcessDyingInsideTheLockDoesNotBlockTheNext) {
    pid_t child = spawn([] {
        auto own = MemoryShared::create(kTestRegion);
        own->withLocked([](uint8_t* data, size_t) {
            // Written before the process dies. The next process must find this byte, so taking
            // over the lock does not reset the data.
            data[0] = 0x5A;
            ::_exit(7);  // dies holding the mutex
        });
        // Reached only if the body did not run; the parent expects 7 and notices.
        return 1;
    });
    EXPECT_EQ(exitCode(child), 7);
    auto region = MemoryShared::create(kTestRegion);
    uint8_t first = 0;
    // The mutex's owner is dead, and the lock must still be granted and reported as a success.
    EXPECT_TRUE(region->withLocked([&](uint8_t* data, size_t) { first = data[0]; }));
    EXPECT_EQ(first, 0x5A);
    // The mutex is healthy again for everybody after the recovery.
    pid_t next = spawn([] { return MemoryShared::create(kTestRegion)->withLocked([](uint8_t*, size_t) {}) ? 0 : 1; });
    EXPECT_EQ(exitCode(next), 0);
}


TEST(NamedRegion, DataFileCutShortByAnotherProcessIsExtendedAgainUnderTheLock) {
    const std::string name = "cut-short";
    const std::string path = runtimeFolder() + "/" + name;
    auto region = MemoryShared::create(name);
    // Marks the last byte, so that the test can later tell old contents from newly added zeros.
    ASSERT_TRUE(region->withLocked([](uint8_t* data, size_t size) { data[size - 1] = 0x77; }));
    // The region stays mapped here while the child cuts its file to 0 bytes, as an unrelated
    // process could.
    pid_t cutter = spawn([&] { return ::truncate(path.c_str(), 0) == 0 ? 0 : 1; });
    ASSERT_EQ(exitCode(cutter), 0);

    kelo::test::LogCapture logs;
    // Touching the mapping beyond the end of the file would fault here.
    uint8_t last = 0xFF;
    // The size has to be checked and restored before the body gets the pointer, on each access and
    // with the lock held.
    EXPECT_TRUE(region->withLocked([&](uint8_t* data, size_t size) { last = data[size - 1]; }));
    EXPECT_EQ(last, 0);  // what was cut is gone
    EXPECT_EQ(test::readFile(path).size(), 4096u);
    EXPECT_EQ(logs.count("named region cut-short: its data file was cut short by another process; extended again"), 1);
    EXPECT_TRUE(region->withLocked([](uint8_t*, size_t) {}));
    // The second access finds the file at full length and adds no line, so the earlier message is
    // still the only one.
    EXPECT_EQ(logs.lines().size(), 1u);
}


TEST(NamedRegion, DataFileThatCannotBeExtendedAgainIsGivenUpCleanly) {
    const std::string name = "cannot-grow";
    const std::string path = runtimeFolder() + "/" + name;
    // The size limit and the signal setting apply to a whole process, so this runs in a child.
    // Exit codes 10 to 17 name the step that failed; 0 is success.
    pid_t child = spawn([&] {
        ::alarm(20);  // a mutex left held would hang the second access
        auto region = MemoryShared::create(name);
        if (!region->mapped()) return 10;
        // The file may not grow past 1 KiB in this process, as on a full disk.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit normal{};
        ::getrlimit(RLIMIT_FSIZE, &normal);
        rlimit small = normal;
        // Only the soft limit is lowered, so the process may raise it again later. With SIGXFSZ
        // ignored, growing the file past 1024 bytes fails with an error instead of killing the
        // process.
        small.rlim_cur = 1024;
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 11;
        if (::truncate(path.c_str(), 0) != 0) return 12;
        bool ran = false;
        kelo::test::LogCapture logs;
        // Two things are required: withLocked returns false, and the body has not run on memory
        // without a file behind it.
        if (region->withLocked([&](uint8_t*, size_t) { ran = true; }) || ran) return 13;
        // The second attempt shows that the failed one released the mutex; otherwise it would hang
        // until the alarm.
        if (region->withLocked([&](uint8_t*, size_t) { ran = true; }) || ran) return 14;
        // Two failed accesses, one message: a lasting failure does not fill the log.
        if (logs.count("its data file was cut short by another process and cannot be extended") != 1) return 15;
        // With room again the next access extends the file and goes ahead.
        ::setrlimit(RLIMIT_FSIZE, &normal);
        uint8_t last = 0xFF;
        if (!region->withLocked([&](uint8_t* data, size_t size) { last = data[size - 1]; })) return 16;
        return last == 0 ? 0 : 17;
    });
    EXPECT_EQ(exitCode(child), 0);
}


// A companion file without its marker looks as if its creator died halfway. Three processes meet
// it at once, and exactly one may initialise it again while the others go on to use the result.
TEST(NamedRegion, CompanionLeftUnmarkedIsRecoveredOnceAfterTheGraceTime) {
    struct Case {
        const char* name;
        const char* suffix;
        size_t plantedBytes;  // of zeros: empty, or full length without the marker
    } cases[] = {{"empty-mutex", "_mutex", 0}, {"unmarked-event", "_event", platform::kEventFileSize}};
    constexpr int kProcesses = 3;
    constexpr int kIncrements = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::mkdir(runtimeFolder().c_str(), 0700);
        const std::string base = runtimeFolder() + "/" + c.name;
        // Only the one companion is planted; the data file and the other companion are left for
        // the processes to create.
        std::ofstream(base + c.suffix, std::ios::binary) << std::string(c.plantedBytes, '\0');
        // Every process finds the file unmarked and races to recover it; a
        // second initialisation of a mutex in use would let increments through.
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            children.push_back(spawn([&] {
                // Each child captures its own log, so the message tells which process did the
                // recovery.
                kelo::test::LogCapture logs;
                auto region = MemoryShared::create(c.name);
                if (!region->mapped()) return 10;
                const bool recovered = logs.count("was left unmarked by its creator; initialised again") == 1;
                for (int k = 0; k < kIncrements; ++k) {
                    // If two processes held the lock together, increments would overwrite each
                    // other and the total would fall short.
                    region->withLocked([](uint8_t* data, size_t) { test::addToRegionCountSlowly(data); });
                }
                // Other processes may pulse between the two readings, which only moves the number
                // further, so the test is for a change and not for exactly one step.
                const uint32_t before = region->pulseSequence();
                region->pulse();
                if (region->pulseSequence() == before) return 11;
                // 1 means that this process did the recovery and 0 that another did; the parent
                // adds up the ones.
                return recovered ? 1 : 0;
            }));
        }
        int recoveries = 0;
        for (pid_t child : children) {
            const int code = exitCode(child);
            EXPECT_LE(code, 1);
            recoveries += code == 1;
        }
        EXPECT_EQ(recoveries, 1);
        auto data = test::readFile(base);
        ASSERT_GE(data.size(), 4u);
        // 3 * 300 = 900, provided that no increment was lost.
        EXPECT_EQ(u32At(data, 0), uint32_t(kProcesses * kIncrements));
        EXPECT_EQ(u32At(test::readFile(base + "_mutex"), 0), platform::kMutexReadyMarker);
        EXPECT_EQ(u32At(test::readFile(base + "_event"), 0), platform::kEventReadyMarker);
    }
}


// What counts is the write bit of group (020) or others (002): 0720 and 0702 are refused, while
// 0750 and 0755, which only let them read and enter, are accepted.
TEST(NamedRegion, FolderThatGroupOrOthersMayWriteIsRefused) {
    const std::string folder = runtimeFolder();
    ::mkdir(folder.c_str(), 0700);
    struct Case {
        mode_t mode;
        bool refused;
    } cases[] = {{0770, true}, {0702, true}, {0777, true}, {0720, true}, {0750, false}, {0755, false}, {0700, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // chmod sets the mode exactly, whereas the mode given to mkdir is reduced by the umask.
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        kelo::test::LogCapture logs;
        EXPECT_EQ(platform::namedRegionFolder(), c.refused ? "" : folder);
        EXPECT_EQ(MemoryShared::create(kTestRegion)->mapped(), !c.refused);
        // Two messages when refused, one from the direct call and one from create(), so the
        // refusal is reported each time and not just once per process.
        EXPECT_EQ(logs.count("named region folder " + folder + " refused: group or others may write to it"),
                  c.refused ? 2 : 0);
    }
    ::chmod(folder.c_str(), 0700);
}

}  // namespace
}  // namespace kelo
