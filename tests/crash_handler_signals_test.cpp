// Crash dumps on Linux: every crash happens in a forked child; the parent
// checks how it died and what it left in its folder.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/crash_handler.h"
#include "support/isolation.h"
#include "support/text_file.h"

namespace fs = std::filesystem;

// Under a sanitizer its own fatal-signal handlers would take these signals
// before ours; only consulted when a sanitizer runtime is linked in.
namespace {
constexpr const char* kSignalsLeftToTheProcess =
    "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
    return kSignalsLeftToTheProcess;
}
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return kSignalsLeftToTheProcess;
}
extern "C" __attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return kSignalsLeftToTheProcess;
}

namespace {
// A prior handler reports through this exit code.
constexpr int kPriorHandlerExit = 42;

struct ChildOutcome {
    int status = 0;
    std::vector<fs::path> dumps;
};

// Runs body in a child whose current folder is <root>/<name>; body is
// expected not to return. When traced, the parent acts as the debugger and
// passes every signal on.
ChildOutcome runChild(const std::string& name, const std::function<void()>& body, bool traced = false) {
    const fs::path dir = fs::path(kelo::test::isolatedRoot()) / ("crash-" + name);
    fs::create_directories(dir);
    pid_t pid = fork();
    if (pid == 0) {
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (chdir(dir.c_str()) != 0) _exit(90);
        if (traced) {
            if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(91);
            raise(SIGSTOP);
        }
        body();
        _exit(92);
    }
    ChildOutcome outcome;
    for (;;) {
        if (waitpid(pid, &outcome.status, 0) < 0) break;
        if (!WIFSTOPPED(outcome.status)) break;
        int sig = WSTOPSIG(outcome.status);
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(intptr_t(sig == SIGSTOP ? 0 : sig)));
    }
    for (const auto& entry : fs::directory_iterator(dir)) outcome.dumps.push_back(entry.path());
    return outcome;
}

[[gnu::noinline]] void writeTo(uintptr_t address) { *reinterpret_cast<volatile int*>(address) = 1; }

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELO_UNDER_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(KELO_UNDER_THREAD_SANITIZER)
#define KELO_UNDER_THREAD_SANITIZER 1
#endif

volatile int gNumerator = 1;
volatile int gDenominator = 0;
volatile int gQuotient = 0;
// A real division fault: UBSan would otherwise stop the process with its
// own report before the processor raises the signal under test.
__attribute__((no_sanitize("integer-divide-by-zero"))) void divideByZero() {
    gQuotient = gNumerator / gDenominator;
}

volatile bool gKeepRecursing = true;
[[gnu::noinline]] int recurse(int depth) {
    volatile char pad[1024];
    pad[0] = char(depth);
    return (gKeepRecursing ? recurse(depth + 1) : 0) + pad[0];
}


void expectDiedWithDump(const ChildOutcome& run, int sig, const std::string& name) {
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status;
    EXPECT_EQ(WTERMSIG(run.status), sig);
    ASSERT_EQ(run.dumps.size(), 1u);
    const std::string file = run.dumps[0].filename().string();
    EXPECT_TRUE(std::regex_match(file, std::regex(R"(DumpDemo_v1\.0-20\d{6}-\d{6}\.dmp)"))) << file;
    const std::string text = kelo::test::readText(run.dumps[0]);
    EXPECT_NE(text.find("signal " + std::to_string(sig) + " (" + name + ")\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nbacktrace:\n"), std::string::npos) << text;
    // backtrace_symbols_fd writes one line per frame.
    EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 8) << text;
}
}  // namespace

TEST(CrashHandler, EachSignalWritesADumpAndStillKillsTheProcess) {
    struct Case {
        std::string name;
        int sig;
        std::function<void()> crash;
    } cases[] = {
        {"SIGSEGV", SIGSEGV, [] { writeTo(0x10); }},
        {"SIGFPE", SIGFPE, [] { divideByZero(); }},
        {"SIGABRT", SIGABRT, [] { std::abort(); }},
        {"SIGBUS", SIGBUS, [] { raise(SIGBUS); }},
        {"SIGILL", SIGILL, [] { __builtin_trap(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = runChild(c.name, [&c] {
            kelo::platform::installCrashHandler();
            c.crash();
        });
        expectDiedWithDump(run, c.sig, c.name);
    }
}

TEST(CrashHandler, DumpRecordsTheFaultAddress) {
    auto run = runChild("address", [] {
        kelo::platform::installCrashHandler();
        writeTo(0x10);
    });
    expectDiedWithDump(run, SIGSEGV, "SIGSEGV");
    ASSERT_EQ(run.dumps.size(), 1u);
    EXPECT_NE(kelo::test::readText(run.dumps[0]).find("\naddress 0x10\n"), std::string::npos);
}

TEST(CrashHandler, PreviouslyInstalledHandlerRunsAfterTheDump) {
    for (int sig : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(sig);
        auto run = runChild("prior-" + std::to_string(sig), [sig] {
            struct sigaction prior {};
            prior.sa_flags = SA_SIGINFO;
            prior.sa_sigaction = [](int, siginfo_t*, void*) { _exit(kPriorHandlerExit); };
            sigaction(sig, &prior, nullptr);
            kelo::platform::installCrashHandler();
            kelo::platform::installCrashHandler();  // a second call must not chain to itself
            if (sig == SIGSEGV) writeTo(0x20);
            std::abort();
        });
        ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status;
        EXPECT_EQ(WEXITSTATUS(run.status), kPriorHandlerExit);
        EXPECT_EQ(run.dumps.size(), 1u);
    }
}

TEST(CrashHandler, ConcurrentInstallsAndStackOverflowOnALibraryThread) {
#ifdef KELO_UNDER_THREAD_SANITIZER
    // ThreadSanitizer defers signals and does not support threads started in
    // a forked child: the child hangs or dies in the runtime about a third of
    // the time, whatever the handler does.
    GTEST_SKIP() << "a stack overflow on a thread of a forked child is not supported under ThreadSanitizer";
#endif
    auto run = runChild("overflow", [] {
        std::vector<std::thread> installers;
        for (int i = 0; i < 4; ++i) installers.emplace_back([] { kelo::platform::installCrashHandler(); });
        for (auto& t : installers) t.join();
        std::thread worker([] {
            kelo::platform::ensureAltStackForThisThread();
            kelo::platform::ensureAltStackForThisThread();
            recurse(0);
        });
        worker.join();
    });
    expectDiedWithDump(run, SIGSEGV, "SIGSEGV");
}

TEST(CrashHandler, NothingIsWrittenWhileADebuggerIsAttached) {
    auto run = runChild(
        "traced",
        [] {
            kelo::platform::installCrashHandler();
            writeTo(0x10);
        },
        true);
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 91) GTEST_SKIP() << "ptrace is not permitted here";
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status;
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    EXPECT_TRUE(run.dumps.empty());
}

TEST(CrashHandler, ALinkOrFifoPlantedUnderTheDumpNameIsReplacedNotFollowed) {
    const fs::path target = fs::path(kelo::test::isolatedRoot()) / "dump-link-target.txt";
    std::ofstream(target) << "keep";
    struct Case {
        std::string name;
        std::function<void(const char* path)> plant;
    } cases[] = {
        {"link", [&target](const char* path) { fs::create_symlink(target, path); }},
        {"fifo", [](const char* path) { ::mkfifo(path, 0600); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = runChild("planted-" + c.name, [&c] {
            // Under every name the dump may get in the next seconds.
            const time_t now = ::time(nullptr);
            for (time_t t = now; t < now + 3; ++t) {
                std::tm local{};
                localtime_r(&t, &local);
                char name[kelo::platform::kDumpNameSize];
                kelo::platform::formatDumpName(local, name);
                c.plant(name);
            }
            ::alarm(20);  // a dump blocked on the FIFO ends the child
            kelo::platform::installCrashHandler();
            writeTo(0x10);
        });
        ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status;
        EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
        EXPECT_EQ(kelo::test::readText(target), "keep");
        ASSERT_EQ(run.dumps.size(), 3u);
        int written = 0;
        for (const auto& entry : run.dumps) {
            if (!fs::is_regular_file(fs::symlink_status(entry))) continue;
            ++written;
            EXPECT_EQ(kelo::test::readText(entry).rfind("signal 11 (SIGSEGV)\n", 0), 0u) << entry;
        }
        EXPECT_EQ(written, 1);
    }
}
