// Crash dumps on Windows: every crash happens in a child process (this
// executable started again) in a folder of its own; the test checks how it
// ended and what it left there.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/crash_handler.h"
#include "support/child_process.h"
#include "support/isolation.h"
#include "support/text_file.h"

namespace fs = std::filesystem;

namespace {

[[gnu::noinline]] void writeTo(uintptr_t address) { *reinterpret_cast<volatile int*>(address) = 1; }

volatile bool gKeepRecursing = true;
[[gnu::noinline]] int recurse(int depth) {
    volatile char pad[1024];
    pad[0] = char(depth);
    return (gKeepRecursing ? recurse(depth + 1) : 0) + pad[0];
}

// A stack overflow on a thread that took the library threads' reserve.
void overflowOnALibraryThread() {
    std::thread worker([] {
        kelo::platform::ensureAltStackForThisThread();
        recurse(0);
    });
    worker.join();
}

// The faults a child can be asked for, by name.
struct Fault {
    const char* name;
    void (*crash)();
};
const Fault kFaults[] = {
    {"access", [] { writeTo(0x10); }},
    {"overflow", overflowOnALibraryThread},
};

// args: the folder to crash in, the fault's name.
KELO_CHILD_BODY(crashInFolder) {
    std::error_code error;
    fs::current_path(args.at(0), error);
    if (error) return 90;
    kelo::platform::installCrashHandler();
    kelo::platform::installCrashHandler();  // a second call changes nothing
    for (const Fault& fault : kFaults)
        if (args.at(1) == fault.name) fault.crash();
    return 92;
}

struct Outcome {
    DWORD code = 0;
    std::vector<fs::path> files;
};

Outcome crashIn(const std::string& folderName, const std::string& fault,
                const std::function<void(const fs::path&)>& prepare = {}) {
    const fs::path folder = fs::path(kelo::test::isolatedRoot()) / ("crash-" + folderName);
    fs::create_directories(folder);
    if (prepare) prepare(folder);
    Outcome outcome;
    outcome.code = DWORD(kelo::test::ChildProcess(crashInFolder, {folder.string(), fault}).wait());
    for (const auto& entry : fs::directory_iterator(folder)) outcome.files.push_back(entry.path());
    return outcome;
}

bool isDumpName(const fs::path& file) {
    return std::regex_match(file.filename().string(), std::regex(R"(DumpDemo_v1\.0-20\d{6}-\d{6}\.dmp)"));
}

bool isMinidump(const fs::path& file) { return kelo::test::readText(file).rfind("MDMP", 0) == 0; }

// The dump names of the next seconds, in folder.
std::vector<fs::path> namesOfTheNextSeconds(const fs::path& folder, int seconds) {
    std::vector<fs::path> names;
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + seconds; ++t) {
        std::tm local{};
        localtime_s(&local, &t);
        char name[kelo::platform::kDumpNameSize];
        kelo::platform::formatDumpName(local, name);
        names.push_back(folder / name);
    }
    return names;
}

// Wine ends the thread of a stack overflow (its stack has no room left for
// the exception's dispatch) without calling the process's filter.
bool underWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// One crash (a full-memory dump takes some 20 s under Wine) for the
// filter's whole path: the dump under its name, over whatever was there,
// and the process ended with the exception's code.
TEST(CrashDumpWin32, AFaultWritesOneMinidumpOverWhatIsUnderItsNameAndEndsTheProcess) {
    std::vector<fs::path> planted;
    const Outcome run = crashIn("access", "access", [&](const fs::path& folder) {
        // Under every name the dump may get in the next seconds.
        planted = namesOfTheNextSeconds(folder, 3);
        for (const fs::path& name : planted) std::ofstream(name) << "planted";
    });
    EXPECT_EQ(run.code, DWORD(EXCEPTION_ACCESS_VIOLATION)) << std::hex << run.code;
    ASSERT_EQ(run.files.size(), planted.size());
    int dumps = 0;
    for (const fs::path& file : run.files) {
        EXPECT_TRUE(isDumpName(file)) << file;
        if (isMinidump(file)) {
            ++dumps;
        } else {
            EXPECT_EQ(kelo::test::readText(file), "planted") << file;
        }
    }
    EXPECT_EQ(dumps, 1);
}

TEST(CrashDumpWin32, AStackOverflowOnALibraryThreadWritesADump) {
    if (underWine()) GTEST_SKIP() << "Wine ends the thread of a stack overflow without the unhandled-exception filter";
    const Outcome run = crashIn("overflow", "overflow");
    EXPECT_EQ(run.code, DWORD(EXCEPTION_STACK_OVERFLOW)) << std::hex << run.code;
    ASSERT_EQ(run.files.size(), 1u);
    EXPECT_TRUE(isDumpName(run.files[0])) << run.files[0];
    EXPECT_TRUE(isMinidump(run.files[0])) << run.files[0];
}

}  // namespace
