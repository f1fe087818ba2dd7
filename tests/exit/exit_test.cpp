// A host that ends while the library streams, records, publishes and queries
// versions ends cleanly, whichever way it ends (tests/exit/exit_host.cpp):
// the status the way gives, no hang, no sanitizer report, and a recording of
// whole records. Each way runs kRuns times, a few hosts at a time, each with
// a folder and ports of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/virtual_kit.h"
#include "support/free_ports.h"
#include "support/isolation.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;

constexpr int kRuns = 30;
constexpr int kAtATime = 5;
// A host that has not ended by then hangs (under ThreadSanitizer a run takes
// a few seconds).
constexpr auto kHangBound = std::chrono::seconds(60);
constexpr size_t kRecordSize = 66;
// The host's status when its open failed on a port taken meanwhile.
constexpr int kPortsTaken = 3;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Frames of the virtual kit for the hosts' bridge.
std::string writeFrames() {
    const std::string path = kelo::test::isolatedRoot() + "/frames.bin";
    kelo::sim::VirtualKit kit;
    std::ofstream out(path, std::ios::binary);
    for (const kelo::sim::KitFrame& frame : kit.run(1.0))
        if (frame.bytes.size() == 64) out.write(reinterpret_cast<const char*>(frame.bytes.data()), 64);
    return path;
}

// A host's folder (home, XDG folders, current folder) and ports.
struct Slot {
    fs::path root;
    int udp = -1;
    std::vector<std::string> environment;

    explicit Slot(const fs::path& folder) : root(folder) {
        for (const char* sub : {"home", "config", "state", "runtime", "work"}) fs::create_directories(root / sub);
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_STATE_HOME=", "XDG_RUNTIME_DIR=", "KELO_TEST_CHILD="})
                replaced = replaced || entry.rfind(name, 0) == 0;
            if (!replaced) environment.push_back(entry);
        }
        environment.push_back("HOME=" + (root / "home").string());
        environment.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
        environment.push_back("XDG_STATE_HOME=" + (root / "state").string());
        environment.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
    }
};

struct HostRun {
    pid_t pid = -1;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    int status = 0;
    bool hung = false;
    fs::path out, err, recording;
};

pid_t spawn(const Slot& slot, const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The host's current folder, where the library writes devicelog.log.
    posix_spawn_file_actions_addchdir_np(&files, (slot.root / "work").c_str());
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : slot.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

// Waits for the host; one that outlives the bound is killed and counted as hung.
void finish(HostRun& run) {
    const auto deadline = run.started + kHangBound;
    while (::waitpid(run.pid, &run.status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            run.hung = true;
            ::kill(run.pid, SIGKILL);
            ::waitpid(run.pid, &run.status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Gives each slot its ports through the tool, as a host application would.
void configurePorts(Slot& slot) {
    slot.udp = kelo::test::freeUdpPort();
    const std::vector<std::string> args = {
        KELO_TEST_KELODEV, "ports", "set",
        "ReceiveDataPort=" + std::to_string(slot.udp),
        "ZmqPUBScoketPort=" + std::to_string(kelo::test::freeTcpPort()),
        "ZmqReceiveScoketPort=" + std::to_string(kelo::test::freeTcpPort()),
        "CustomMsgSocketPort=" + std::to_string(kelo::test::freeTcpPort())};
    HostRun run;
    run.pid = spawn(slot, args, slot.root / "ports.out", slot.root / "ports.err");
    ASSERT_GT(run.pid, 0);
    finish(run);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << readFile(slot.root / "ports.err");
}

// LeakSanitizer of clang 14 misreads the dynamic TLS of a library loaded with
// dlopen under this glibc (2.36): its tracer faults on a range it takes for
// a thread's TLS ("Tracer caught signal 11"), whatever the library does. A
// host that loads the library is checked by ASan and UBSan without the leak
// check; the linked hosts keep it.
void withoutLeakCheck(std::vector<std::string>& environment) {
    for (std::string& entry : environment) {
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
            entry += ":detect_leaks=0";
            return;
        }
    }
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
}

bool threadSanitizer() {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}
// Under ThreadSanitizer two ways cannot be run. Its runtime (clang 14) fails,
// in about half the runs here, to map the shadow of a sanitized library that
// dlopen placed ("failed to allocate … bytes at address 8000000…", errno 12),
// before the library runs. And its own background thread is a thread of the
// process that is neither the host's nor the library's: after pthread_exit
// of the main thread the process waits for it, as for a host thread.
const char* notUnderThreadSanitizer(bool loadsTheLibrary, bool endsTheMainThread) {
    if (!threadSanitizer()) return "";
    if (loadsTheLibrary) return "ThreadSanitizer cannot map a library loaded with dlopen reliably";
    if (endsTheMainThread) return "ThreadSanitizer's own thread outlives the host's threads";
    return "";
}

// The leak check of a host whose main thread ends by pthread_exit takes the
// suppressions of tests/exit/lsan-main-thread-exit.txt (why is written there).
void mainThreadExitSuppressions(std::vector<std::string>& environment) {
    const std::string suppressions = "suppressions=" KELO_TEST_MAIN_THREAD_EXIT_SUPPRESSIONS;
    for (std::string& entry : environment) {
        if (entry.rfind("LSAN_OPTIONS=", 0) == 0) {
            entry += ":" + suppressions;
            return;
        }
    }
    environment.push_back("LSAN_OPTIONS=" + suppressions);
}

// What a sanitizer or the C++ runtime writes when something went wrong.
bool reportsAFault(const std::string& err) {
    for (const char* mark : {"Sanitizer", "runtime error:", "terminate called", "Aborted", "double free"})
        if (err.find(mark) != std::string::npos) return true;
    return false;
}

struct Way {
    const char* name;
    bool python;
    int signal;  // 0: the host ends with status 0
    // The host loads the library with dlopen (else it is linked to it).
    bool loadsTheLibrary = false;
};
void PrintTo(const Way& way, std::ostream* os) { *os << way.name; }

class ExitWays : public ::testing::TestWithParam<Way> {};

TEST_P(ExitWays, EveryRunEndsCleanly) {
    const Way way = GetParam();
    const std::string unsanitizable = notUnderThreadSanitizer(way.loadsTheLibrary, way.name == std::string("pthread_exit"));
    if (!unsanitizable.empty()) GTEST_SKIP() << unsanitizable;
    if (way.python && !*KELO_TEST_PYTHON3) GTEST_SKIP() << "no Python interpreter (or a sanitized library)";
    const std::string frames = writeFrames();
    std::vector<Slot> slots;
    for (int i = 0; i < kAtATime; ++i) {
        slots.emplace_back(fs::path(kelo::test::isolatedRoot()) / ("slot" + std::to_string(i)));
        configurePorts(slots.back());
        if (way.python) slots.back().environment.push_back("KELODEVICE_LIBRARY=" KELO_TEST_LIBRARY);
        if (way.python) slots.back().environment.push_back("PYTHONPATH=" KELO_TEST_PYTHON_PATH);
        if (way.python) slots.back().environment.push_back("PYTHONDONTWRITEBYTECODE=1");
        if (way.loadsTheLibrary) withoutLeakCheck(slots.back().environment);
        if (way.name == std::string("pthread_exit")) mainThreadExitSuppressions(slots.back().environment);
    }
    int clean = 0;
    for (int first = 0; first < kRuns; first += kAtATime) {
        std::vector<HostRun> runs(kAtATime);
        std::vector<std::vector<std::string>> runArgs(kAtATime);
        for (int i = 0; i < kAtATime; ++i) {
            Slot& slot = slots[size_t(i)];
            HostRun& run = runs[size_t(i)];
            const std::string n = std::to_string(first + i);
            run.out = slot.root / ("run" + n + ".out");
            run.err = slot.root / ("run" + n + ".err");
            run.recording = slot.root / "work" / ("run" + n + ".raw");
            std::vector<std::string> args;
            if (way.python) {
                args = {KELO_TEST_PYTHON3, KELO_TEST_PYTHON_HOST, way.name + std::strlen("python-"),
                        std::to_string(slot.udp), frames, run.recording.string()};
            } else {
                args = {way.loadsTheLibrary ? KELO_TEST_EXIT_HOST_DLOPEN : KELO_TEST_EXIT_HOST, KELO_TEST_LIBRARY, way.name, std::to_string(slot.udp), frames,
                        run.recording.string()};
            }
            run.started = std::chrono::steady_clock::now();
            run.pid = spawn(slot, args, run.out, run.err);
            ASSERT_GT(run.pid, 0);
            runArgs[size_t(i)] = args;
        }
        for (int i = 0; i < kAtATime; ++i) {
            HostRun& run = runs[size_t(i)];
            finish(run);
            // A port chosen free was taken by another process before the
            // host bound it: the same run again, on new ports.
            for (int retry = 0; retry < 3 && WIFEXITED(run.status) && WEXITSTATUS(run.status) == kPortsTaken; ++retry) {
                Slot& slot = slots[size_t(i)];
                configurePorts(slot);
                std::vector<std::string>& args = runArgs[size_t(i)];
                args[3] = std::to_string(slot.udp);  // the port, for either host
                run.started = std::chrono::steady_clock::now();
                run.pid = spawn(slot, args, run.out, run.err);
                ASSERT_GT(run.pid, 0);
                finish(run);
            }
        }
        for (int i = 0; i < kAtATime; ++i) {
            const HostRun& run = runs[size_t(i)];
            const std::string label = std::string(way.name) + " run " + std::to_string(first + i);
            const std::string out = readFile(run.out), err = readFile(run.err);
            EXPECT_FALSE(run.hung) << label << " hung\n" << err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
            if (way.signal) {
                EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == way.signal)
                    << label << ": status " << run.status;
            } else {
                EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
                    << label << ": status " << run.status << "\n" << err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
            }
            EXPECT_NE(out.find("streaming"), std::string::npos) << label << " never streamed\n" << out;
            EXPECT_FALSE(reportsAFault(err)) << label << "\n" << err.substr(err.size() > 6000 ? err.size() - 6000 : 0);
            const std::string recorded = readFile(run.recording);
            EXPECT_GT(recorded.size(), 0u) << label << ": nothing recorded";
            // A fatal signal cuts the write under way where the kernel copies
            // it (at a page's end): then the last record is short, which a
            // replay reads as its last block. Every other way ends whole (the
            // library closes the recording at exit and quick_exit).
            if (!way.signal) {
                EXPECT_EQ(recorded.size() % kRecordSize, 0u) << label << ": a record cut short";
            }
            bool whole = true;
            for (size_t at = 0; at + kRecordSize <= recorded.size(); at += kRecordSize)
                whole = whole && recorded[at] == 'W' && recorded[at + 1] == 0;
            EXPECT_TRUE(whole) << label << ": a record without its mark";
            if (!::testing::Test::HasFailure()) ++clean;
        }
        if (::testing::Test::HasFailure()) break;
    }
    std::printf("[exit] %s: %d of %d runs clean\n", way.name, clean, kRuns);
}

INSTANTIATE_TEST_SUITE_P(Ways, ExitWays,
                         ::testing::Values(Way{"return", false, 0}, Way{"exit", false, 0},
                                           Way{"quick_exit", false, 0}, Way{"sigterm", false, SIGTERM},
                                           Way{"pthread_exit", false, 0}, Way{"dlclose", false, 0, true},
                                           Way{"python-exit", true, 0}, Way{"python-end", true, 0}),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
