/*
 * Runs an X server as a child process and ties its life to a test. XServer::start builds the
 * command line, forks, and learns the display number from a pipe that the server writes to; stop
 * ends the process and reaps it. XServerTest calls start before a test, exports DISPLAY, and
 * undoes both in TearDown. VacantDisplay works without a server: it claims a number by creating
 * the lock file that X servers respect.
 */
#include "support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/isolation.h"

namespace kelo::test {
namespace {
constexpr int kStartTimeoutMs = 10000;

// Input devices are not picked up and virtual terminal switching is off, so the server leaves the
// machine's own session alone. The virtual screen is larger than the first mode to leave room for
// more outputs: beside 1920 columns, 6272 of the 8192 remain.
std::string xorgConfig(const XServer::Options& o) {
    std::ostringstream c;
    c << "Section \"ServerFlags\"\n"
         "  Option \"AutoAddDevices\" \"false\"\n"
         "  Option \"AutoEnableDevices\" \"false\"\n"
         "  Option \"DontVTSwitch\" \"true\"\n"
         "EndSection\n"
         "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam 256000\nEndSection\n"
         "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0 - 1000.0\n  VertRefresh 5.0 - 200.0\n"
         "EndSection\n"
         "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n  Monitor \"monitor\"\n"
         "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n    Virtual 8192 4096\n"
      << "    Modes \"" << o.width << "x" << o.height << "\"\n  EndSubSection\nEndSection\n";
    return c.str();
}

// Keeps the last 600 bytes, short enough for a skip message; a file that cannot be read gives an
// empty string.
std::string tail(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.size() > 600 ? text.substr(text.size() - 600) : text;
}
}  // namespace

std::unique_ptr<XServer> XServer::start(const Options& o, std::string& why) {
    const std::string folder = isolatedRoot().empty() ? "/tmp" : isolatedRoot();
    const std::string log = folder + "/xserver.log";
    int fds[2];
    // A plain pipe, without close-on-exec: the write end has to survive execvp, because the server
    // is given its number as -displayfd.
    if (::pipe(fds) != 0) {
        why = "no pipe";
        return nullptr;
    }
    std::vector<std::string> args;
    if (o.kind == Kind::eXvfb) {
        args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                std::to_string(o.width) + "x" + std::to_string(o.height) + "x24", "-nolisten", "tcp", "-noreset"};
        if (!o.randr) args.insert(args.end(), {"-extension", "RANDR"});
    } else {
        const std::string config = folder + "/xorg.conf";
        std::ofstream(config) << xorgConfig(o);
        args = {"Xorg", "-displayfd", std::to_string(fds[1]), "-config", config, "-noreset", "-nolisten", "tcp",
                "-logfile", folder + "/xorg.log"};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(fds[0]);
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        // The pointers lead into args, which stays unchanged until execvp has copied the strings.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        // Reached only when execvp failed. If the log was opened, stderr leads there by now, so
        // the message comes back to the caller through tail. _Exit keeps the child from running
        // the test program's exit handlers.
        std::fprintf(stderr, "%s: cannot be run\n", argv[0]);
        std::_Exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // The number counts as complete only with its newline, since it may arrive in pieces. Polling
    // in 100 ms steps keeps the deadline in view.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[32];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // End of file can show here only because the parent has closed its own copy of the write
        // end.
        if (n <= 0) break;  // the server ended without a display
        number.append(buffer, size_t(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        why = args[0] + " did not start: " + tail(log);
        return nullptr;
    }
    // Cuts the newline and what follows: "99\n" becomes "99" and the display ":99".
    number.resize(number.find('\n'));
    return std::unique_ptr<XServer>(new XServer(pid, ":" + number));
}

// Gives the server about two seconds (200 tries of 10 ms) to end by itself, then kills it. Setting
// m_Pid to 0 lets a test call this before the destructor does, without signalling a process id
// that may have been reused.
void XServer::stop() {
    if (m_Pid <= 0) return;
    ::kill(m_Pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(m_Pid, nullptr, WNOHANG) == m_Pid) {
            m_Pid = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(m_Pid, SIGKILL);
    ::waitpid(m_Pid, nullptr, 0);
    m_Pid = 0;
}

XServer::~XServer() { stop(); }

VacantDisplay::VacantDisplay() {
    // Far above the numbers servers of the tests and of a desktop start from.
    for (int number = 900; number < 1000; ++number) {
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        // A socket without a lock file also marks a number as used.
        if (::access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) continue;
        // O_EXCL makes the claim atomic: of two processes trying the same number, one creates the
        // file and the other moves on.
        const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd < 0) continue;
        // The lock file's own form: the owner's process id in 10 columns.
        char pid[16];
        // Process id 4321 becomes six spaces, the digits and a newline, 11 bytes; a shorter write
        // drops the file and tries the next number.
        const int n = std::snprintf(pid, sizeof pid, "%10d\n", int(::getpid()));
        const bool written = ::write(fd, pid, size_t(n)) == n;
        ::close(fd);
        if (!written) {
            ::unlink(lock.c_str());
            continue;
        }
        m_LockFile = lock;
        m_Display = ":" + std::to_string(number);
        return;
    }
}

VacantDisplay::~VacantDisplay() {
    // Empty when no number was reserved, so a lock file of another process is not touched.
    if (!m_LockFile.empty()) ::unlink(m_LockFile.c_str());
}

void XServerTest::SetUp() {
    // The tests lay out outputs and read them back with xrandr.
    if (std::system("command -v xrandr >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xrandr (x11-xserver-utils)";
    std::string why;
    // GTEST_SKIP returns from SetUp, so after a failed start DISPLAY is not set.
    server = XServer::start(options(), why);
    if (!server) GTEST_SKIP() << "needs an X server: " << why;
    ::setenv("DISPLAY", server->display().c_str(), 1);
}

void XServerTest::TearDown() {
    ::unsetenv("DISPLAY");
    // GoogleTest calls TearDown after a skipped SetUp too; server may be null here.
    server.reset();
}

}  // namespace kelo::test

// libX11 1.8.4 unlocks a connection's display lock a second time when the
// connection's I/O exit handler returns, which is how a server that goes
// away ends the library's connections instead of the process. Only the tests
// that take the server away meet it; ThreadSanitizer would report it there.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() { return "mutex:libX11.so.6\n"; }
