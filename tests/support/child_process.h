#pragma once
// A part of a test that runs in another process of the test's user, as a
// peer program of the library would: a body (a function of this executable,
// registered with KELO_CHILD_BODY) started in a child with a byte channel to
// the test. On Linux the child is a fork of the test (start it before the
// test starts a thread); on Windows this executable started again, which
// runs the body instead of the tests. Either way the child has the test's
// environment and current folder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelo::test {

// One end of the channel between a test and its child: single bytes or
// short records, in order.
class ChildLink {
public:
    // in and out: the system's descriptors (Linux) or handles (Windows),
    // closed with the object.
    ChildLink(intptr_t in, intptr_t out) : m_In(in), m_Out(out) {}
    ~ChildLink();
    ChildLink(const ChildLink&) = delete;
    ChildLink& operator=(const ChildLink&) = delete;

    bool send(const void* bytes, size_t length);
    // length bytes within timeoutMs (kNoBound: without a bound); false when
    // they did not all come in time or the other end has gone.
    bool receive(void* bytes, size_t length, int64_t timeoutMs);
    static constexpr int64_t kNoBound = -1;

    void sendByte(char byte) { send(&byte, 1); }
    // The next byte within timeoutMs; 0 when none came.
    char receiveByte(int64_t timeoutMs) {
        char byte = 0;
        return receive(&byte, 1, timeoutMs) ? byte : char(0);
    }

private:
    const intptr_t m_In;
    const intptr_t m_Out;
};

// What runs in the child: its return value is the child's exit code.
using ChildBody = int (*)(ChildLink& test, const std::vector<std::string>& args);

// Registers body under name (KELO_CHILD_BODY does, at static initialisation).
bool registerChildBody(const char* name, ChildBody body);

// Defines a child body: int NAME(ChildLink& test, const std::vector<std::string>& args).
#define KELO_CHILD_BODY(NAME)                                                                             \
    int NAME(::kelo::test::ChildLink& test, const std::vector<std::string>& args);                        \
    [[maybe_unused]] const bool NAME##Registered = ::kelo::test::registerChildBody(#NAME, NAME);          \
    int NAME([[maybe_unused]] ::kelo::test::ChildLink& test, [[maybe_unused]] const std::vector<std::string>& args)

class ChildProcess {
public:
    // Starts body (registered) with args in a child process.
    explicit ChildProcess(ChildBody body, const std::vector<std::string>& args = {});
    // Closes the channel (the child reads its end) and waits for the child.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_Link != nullptr; }
    // The test's end of the channel (started() only).
    ChildLink& link() { return *m_Link; }
    // True once the child has ended; does not wait.
    bool ended();
    // Waits for the child and returns its exit code: what the body returned
    // or the process exited with; -1 when it did not start or was killed by
    // a signal; on Windows an exception that ended it gives its code.
    int wait();

private:
    intptr_t m_Process = 0;  // the pid or the process handle
    std::unique_ptr<ChildLink> m_Link;
    std::optional<int> m_Code;
};

// Called first thing by the test main: when this process was started as a
// child (arguments as a ChildProcess passes them), runs its body and returns
// its exit code.
std::optional<int> runChildBodyIfAsked(int argc, char** argv);

}  // namespace kelo::test
