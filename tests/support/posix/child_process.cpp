// Child processes on Linux: a fork of the test that runs the body and exits
// with its result; the channel is a pair of pipes.
#include "support/child_process.h"

#include <cerrno>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_process_arguments.h"

namespace kelo::test {
namespace {
// A child ended by a signal has no exit code and gives -1.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
}  // namespace

size_t writeSome(intptr_t out, const char* bytes, size_t length) {
    ssize_t n = 0;
    while ((n = ::write(int(out), bytes, length)) < 0 && errno == EINTR) {
    }
    return n > 0 ? size_t(n) : 0;
}

// Gives the bytes read, 0 when the wait ran out or a signal cut it short, and -1 when the other
// end is closed or the read failed.
long readSome(intptr_t in, char* bytes, size_t length, int64_t waitMs) {
    pollfd p{int(in), POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs == ChildLink::kNoBound ? -1 : int(waitMs));
    if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
    if (ready < 0) return -1;
    ssize_t n = 0;
    while ((n = ::read(int(in), bytes, length)) < 0 && errno == EINTR) {
    }
    // read() gives 0 at the end of the stream; it becomes -1 here because 0 already means that
    // nothing has come yet.
    return n > 0 ? long(n) : -1;
}

void closeEnd(intptr_t end) { ::close(int(end)); }

ChildProcess::ChildProcess(ChildBody body, const std::vector<std::string>& args) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0) return;
    if (::pipe(fromChild) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return;
    }
    const pid_t child = ::fork();
    // fork copies all four pipe ends. Each side closes the two it does not use, or its own copy of
    // a write end would keep it from ever seeing the end of the stream.
    if (child == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        int code = 0;
        {
            // The inner scope destroys the link before _exit, which runs no destructors.
            ChildLink test(toChild[0], fromChild[1]);
            code = body(test, args);
        }
        ::_exit(code);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_Link = std::make_unique<ChildLink>(fromChild[0], toChild[1]);
    if (child < 0) {
        m_Link.reset();
        return;
    }
    m_Process = child;
}

ChildProcess::~ChildProcess() {
    // The link goes first: wait() has no time limit and would block on a body still waiting for
    // the test's side.
    m_Link.reset();
    wait();
}

bool ChildProcess::ended() {
    if (m_Code || !m_Process) return true;
    int status = 0;
    if (::waitpid(pid_t(m_Process), &status, WNOHANG) != pid_t(m_Process)) return false;
    // waitpid hands out a child's status once, so it is kept for later calls of ended() and
    // wait().
    m_Code = exitCodeOf(status);
    return true;
}

int ChildProcess::wait() {
    if (m_Code) return *m_Code;
    if (!m_Process) return -1;
    int status = 0;
    while (::waitpid(pid_t(m_Process), &status, 0) < 0 && errno == EINTR) {
    }
    m_Code = exitCodeOf(status);
    return *m_Code;
}

}  // namespace kelo::test
