// The sizes of a region's files on the frame path: checked when the region is
// mapped and then once a window has passed, never at each bounded access or
// pulse; a file another process cut short is still found and dealt with, at
// the first bounded access or pulse after the window.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/named_region.h"
#include "support/log_capture.h"

namespace kelo {
namespace {

using platform::NamedRegion;
using platform::RegionLock;

// The size checks' clock, moved by hand.
std::atomic<int64_t> gNowMs{1000};
int64_t fakeNow() { return gNowMs.load(); }

std::string regionFile(const std::string& name) {
    return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/KeloSDK/" + name;
}

constexpr int64_t kFramePathWaitMs = 5;

// A bounded copy of one byte into the last one of the region, as a
// publication does it.
RegionLock copyLastByte(NamedRegion& region, uint8_t value) {
    const RegionLock taken = region.lockWithin(kFramePathWaitMs);
    if (taken == RegionLock::Held) {
        region.data()[region.size() - 1] = value;
        region.unlock();
    }
    return taken;
}

TEST(RegionSizeCheck, AFileCutShortIsFoundAtTheFirstBoundedAccessOrPulseAfterTheWindow) {
    struct Case {
        const char* suffix;
        RegionLock access;     // the bounded access after the window
        bool pulses;           // the pulse after the window reaches the event
        const char* logged;
    } cases[] = {
        {"", RegionLock::Held, true, "its data file was cut short by another process; extended again"},
        {"_mutex", RegionLock::Unavailable, true, "its mutex file was cut short by another process; accesses are skipped"},
        {"_event", RegionLock::Held, false, nullptr},
    };
    for (const Case& c : cases) {
        const std::string name = std::string("cut") + c.suffix;
        SCOPED_TRACE(name);
        NamedRegion region(name, fakeNow);
        ASSERT_TRUE(region.mapped());
        ASSERT_EQ(copyLastByte(region, 0x77), RegionLock::Held);
        const uint32_t before = region.pulseSequence();

        // Another process cuts the file; nothing here touches the region
        // until the window is over (a touch of the cut mapping would fault).
        std::filesystem::resize_file(regionFile(name + c.suffix), 0);
        gNowMs += platform::kRegionSizeCheckMs;

        test::LogCapture logs;
        EXPECT_EQ(copyLastByte(region, 0x55), c.access);
        region.pulse();
        EXPECT_EQ(region.pulseSequence(), c.pulses ? before + 1 : 0u) << "a waiter reads 0 from a cut event file";
        if (c.logged) {
            EXPECT_EQ(logs.count("named region " + name + ": " + c.logged), 1);
        } else {
            EXPECT_TRUE(logs.lines().empty());
        }
        if (c.access == RegionLock::Held) {
            // What was cut is gone (zeros), the copy after it stands.
            EXPECT_EQ(std::filesystem::file_size(regionFile(name)), 4096u);
            EXPECT_EQ(region.data()[region.size() - 1], 0x55);
        }
        EXPECT_EQ(copyLastByte(region, 0x56), c.access) << "the next access finds the same";
    }
}

// Straight to the kernel: a sanitizer's exit hooks (and its handling of a
// call that does not return) make calls the filter below refuses.
void leaveFiltered(int code) { ::syscall(SYS_exit_group, code); }

// A child that may make no system call but futex: the frame path's bounded
// copies and pulses within the window still work.
TEST(RegionSizeCheck, BoundedCopiesAndPulsesWithinTheWindowMakeNoSystemCallButTheWake) {
    constexpr int kPublications = 200;
    const std::string name = "no-calls";
    uint32_t before = 0;
    {
        NamedRegion region(name, fakeNow);
        ASSERT_TRUE(region.mapped());
        before = region.pulseSequence();
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NamedRegion region(name, fakeNow);
        if (copyLastByte(region, 1) != RegionLock::Held) ::_exit(10);
        sock_filter onlyFutex[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_futex, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        };
        sock_fprog program{sizeof onlyFutex / sizeof onlyFutex[0], onlyFutex};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(11);
        int copied = 0;
        for (int i = 0; i < kPublications; ++i) {
            copied += copyLastByte(region, uint8_t(i)) == RegionLock::Held;
            region.pulse();
        }
        leaveFiltered(copied == kPublications ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no first copy, 11: no filter, 12: a copy refused";
    NamedRegion region(name, fakeNow);
    EXPECT_EQ(region.pulseSequence(), before + kPublications) << "every pulse reached the event";
}

}  // namespace
}  // namespace kelo
