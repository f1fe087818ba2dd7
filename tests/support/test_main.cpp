// Every test process starts in a fresh folder of its own: HOME, the XDG
// folders and the current directory all point into it, so configuration,
// logs, named regions and recordings never leak between tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/isolation.h"

namespace kelo::test {
namespace {
std::string gRoot;
}

const std::string& isolatedRoot() { return gRoot; }

void isolateProcess() {
    if (!gRoot.empty()) return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelotest-XXXXXX";
    std::string buffer = pattern;
    if (!mkdtemp(buffer.data())) std::abort();
    gRoot = buffer;
    for (const char* sub : {"/home", "/config", "/state", "/runtime", "/work"}) ::mkdir((gRoot + sub).c_str(), 0700);
    setenv("HOME", (gRoot + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (gRoot + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (gRoot + "/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (gRoot + "/runtime").c_str(), 1);
    if (::chdir((gRoot + "/work").c_str()) != 0) std::abort();
}

}  // namespace kelo::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery) runs none: no folder is needed.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    kelo::test::isolateProcess();
    int result = RUN_ALL_TESTS();
    // A failed test keeps its folder for a look at what it left;
    // KELO_KEEP_TEST_FOLDERS keeps every one.
    if (result == 0 && !std::getenv("KELO_KEEP_TEST_FOLDERS")) {
        std::error_code ignored;
        std::filesystem::remove_all(kelo::test::isolatedRoot(), ignored);
    }
    return result;
}
