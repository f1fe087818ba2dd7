// The test process on Linux: the fresh folder through HOME and the XDG
// folders, children through fork and exec of /proc/self/exe.
#include "support/test_process.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelo::test {
namespace {
// Starts this binary with args; out, when not negative, becomes its stdout
// (and unused, when not negative, is closed in the child).
pid_t startSelf(const std::vector<std::string>& args, int out, int unused) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = ::fork();
    if (child == 0) {
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::close(out);
        }
        if (unused >= 0) ::close(unused);
        ::setenv(kChildVariable, "1", 1);
        ::execv("/proc/self/exe", argv.data());
        std::_Exit(127);
    }
    return child;
}

int waitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
}  // namespace

std::string makeIsolatedFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelotest-XXXXXX";
    if (!mkdtemp(root.data())) return {};
    for (const char* sub : {"/home", "/config", "/state", "/runtime", "/work"}) ::mkdir((root + sub).c_str(), 0700);
    return root;
}

void enterIsolatedFolder(const std::string& root) {
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    // The display helpers act on the X server DISPLAY names: never the
    // desktop of whoever runs the tests (display tests start their own).
    unsetenv("DISPLAY");
    if (::chdir((root + "/work").c_str()) != 0) std::abort();
}

std::string isolatedConfigFolder(const std::string& root) { return root + "/config"; }
std::string isolatedStateFolder(const std::string& root) { return root + "/state"; }

void removeIsolatedFolder(const std::string& root) {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

int runSelf(const std::vector<std::string>& args) {
    pid_t child = startSelf(args, -1, -1);
    return child < 0 ? 1 : waitFor(child);
}

std::string runSelfForOutput(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    pid_t child = startSelf(args, pipeFds[1], pipeFds[0]);
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    if (child > 0) waitFor(child);
    return text;
}

}  // namespace kelo::test
