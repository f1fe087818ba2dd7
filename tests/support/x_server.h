#pragma once
// A real X server for one test process: Xvfb, or Xorg with the dummy video
// driver (16 outputs, new modes, a second output beside the first). Started
// on a free display number (the server picks it: -displayfd), ended with the
// fixture, and taken down with the test process if that dies first. DISPLAY
// points at it while it runs, so the library's helpers use it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/types.h>

namespace kelo::test {

class XServer {
public:
    enum class Kind { eXvfb, eXorgDummy };
    struct Options {
        Kind kind = Kind::eXvfb;
        int width = 1920;  // the screen (Xvfb) or the first output's mode (Xorg)
        int height = 1080;
        bool randr = true;  // Xvfb only: false starts it without the RandR extension
    };

    // Null, with why, when the server cannot be started here.
    static std::unique_ptr<XServer> start(const Options& options, std::string& why);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return m_Display; }
    // Ends the server now (a server that goes away under its clients).
    void stop();

private:
    XServer(pid_t pid, std::string display) : m_Pid(pid), m_Display(std::move(display)) {}
    pid_t m_Pid;
    std::string m_Display;
};

// A display number that no server runs on, kept so while this lives: its
// lock file names this process, so a server started meanwhile (by another
// test, with -displayfd) passes the number by. Unlike the number of a stopped
// server, which the next server started anywhere on the machine may take.
class VacantDisplay {
public:
    VacantDisplay();
    ~VacantDisplay();
    VacantDisplay(const VacantDisplay&) = delete;
    VacantDisplay& operator=(const VacantDisplay&) = delete;
    // ":N", or empty when no number could be reserved.
    const std::string& display() const { return m_Display; }

private:
    std::string m_LockFile;
    std::string m_Display;
};

// Starts the server of options() before each test and sets DISPLAY; skips the
// test, with the reason, when the server cannot be started.
class XServerTest : public ::testing::Test {
protected:
    virtual XServer::Options options() const { return {}; }
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<XServer> server;
};

// Xorg with the dummy driver, the first output (DUMMY0) at 1920 x 1080.
class XorgDummyTest : public XServerTest {
protected:
    XServer::Options options() const override { return {XServer::Kind::eXorgDummy, 1920, 1080, true}; }
};

}  // namespace kelo::test
