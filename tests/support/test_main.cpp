// Every test process starts in a fresh folder of its own: HOME, the XDG
// folders and the current directory all point into it, so configuration,
// logs, named regions and recordings never leak between tests.
#include <gtest/gtest.h>

#include <cstdlib>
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
    kelo::test::isolateProcess();
    return RUN_ALL_TESTS();
}
