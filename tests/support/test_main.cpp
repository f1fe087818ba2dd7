// Every test runs in a process of its own that starts in a fresh folder:
// HOME, the XDG folders (LOCALAPPDATA on Windows) and the current directory
// all point into it, so configuration, logs, named regions, recordings and
// the process-wide device context never leak between tests. ctest starts one process per test; a
// binary started by hand with several tests re-runs itself once per test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/isolation.h"
#include "support/test_process.h"

namespace kelo::test {
namespace {
std::string gRoot;
}  // namespace

const std::string& isolatedRoot() { return gRoot; }

void isolateProcess() {
    if (!gRoot.empty()) return;
    gRoot = makeIsolatedFolder();
    if (gRoot.empty()) std::abort();
    enterIsolatedFolder(gRoot);
}

namespace {
// The full names of the tests the given arguments select, as gtest lists them.
std::vector<std::string> selectedTests(std::vector<std::string> args) {
    args.push_back("--gtest_list_tests");
    const std::string text = runSelfForOutput(args);

    // "Suite.\n  Test\n", either possibly followed by "  # GetParam() = ...".
    std::vector<std::string> names;
    std::string suite;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows console's line end
        if (size_t hash = line.find("  #"); hash != std::string::npos) line.erase(hash);
        if (line.empty()) continue;
        if (line[0] != ' ') {
            suite = line;
        } else {
            names.push_back(suite + line.substr(line.find_first_not_of(' ')));
        }
    }
    return names;
}

// A filter that names one test exactly (ctest's way) selects at most one.
bool namesOneTest(const std::vector<std::string>& args) {
    const std::string flag = "--gtest_filter=";
    for (const std::string& a : args) {
        if (a.rfind(flag, 0) == 0) return a.find_first_of("*?:-", flag.size()) == std::string::npos;
    }
    return false;
}

int runEachInItsOwnProcess(const std::vector<std::string>& args, const std::vector<std::string>& tests) {
    std::vector<std::string> failed;
    for (const std::string& name : tests) {
        std::vector<std::string> childArgs;
        for (const std::string& a : args)
            if (a.rfind("--gtest_filter", 0) != 0) childArgs.push_back(a);
        childArgs.push_back("--gtest_filter=" + name);
        if (runSelf(childArgs) != 0) failed.push_back(name);
    }
    std::printf("\n[kelo] %zu tests, each in its own process: %zu failed\n", tests.size(), failed.size());
    for (const std::string& name : failed) std::printf("[kelo]   FAILED %s\n", name.c_str());
    return failed.empty() ? 0 : 1;
}
}  // namespace

}  // namespace kelo::test

int main(int argc, char** argv) {
    // A test's child process started as this executable runs its part only.
    if (const std::optional<int> code = kelo::test::runChildBodyIfAsked(argc, argv)) return *code;
    std::vector<std::string> args(argv, argv + argc);
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery) runs none: no folder is needed.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    if (!std::getenv(kelo::test::kChildVariable) && !kelo::test::namesOneTest(args)) {
        std::vector<std::string> tests = kelo::test::selectedTests(args);
        if (tests.size() > 1) return kelo::test::runEachInItsOwnProcess(args, tests);
    }
    kelo::test::isolateProcess();
    int result = RUN_ALL_TESTS();
    // A failed test keeps its folder for a look at what it left;
    // KELO_KEEP_TEST_FOLDERS keeps every one.
    if (result == 0 && !std::getenv("KELO_KEEP_TEST_FOLDERS")) {
        kelo::test::removeIsolatedFolder(kelo::test::isolatedRoot());
    }
    return result;
}
