#pragma once
// Calling every export from inside client code: the steps (one call each,
// on whichever thread runs them), a receiver on the fake HID layer that
// reports to the process's context, and the free ports an open binds.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fusion/fusion_types.h"
#include "kelo/kelodevice.h"
#include "support/fake_hid_backend.h"
#include "support/zmq_fixture.h"
#include "transport/win_hid_usb.h"

namespace kelo::test {

struct Step {
    const char* name;
    std::function<void()> call;
};

// Runs one step per call, on whichever thread calls; counts the calls. The
// step about to run is printed first, so that a call that never returns is
// named in the log.
class StepRunner {
public:
    explicit StepRunner(std::vector<Step> steps) : m_Steps(std::move(steps)) {}
    void runNext();
    void runAll() {
        while (!done()) runNext();
    }
    bool done() const { return m_Next.load() >= m_Steps.size(); }
    std::atomic<int> calls{0};

private:
    std::vector<Step> m_Steps;
    std::atomic<size_t> m_Next{0};
};

// A receiver on the fake HID layer whose read thread reports to the
// process's context, as the context's own USB manager would.
class FakeReceiver {
public:
    // The manager starts at once unless start is false (then start() does it).
    explicit FakeReceiver(bool start = true);
    void start();
    // Feeds frames until pred holds. No time bound: a stall is the test's
    // time limit.
    void feedUntil(const std::function<bool()>& pred);
    FakeHidBackend& backend() { return *m_Backend; }
    const std::string& path() const { return m_Path; }
    WinHidUsb& usb() { return *m_Usb; }

private:
    std::shared_ptr<FakeHidBackend> m_Backend = std::make_shared<FakeHidBackend>();
    std::string m_Path;
    std::shared_ptr<WinHidUsb> m_Usb;
};

// Free ports for the UDP receiver and the ZeroMQ sockets, so that an open
// binds nothing another test uses; written before the context reads them.
struct ContextPorts {
    int udp = -1;
    ZmqPorts zmq;
};
ContextPorts configureContextPorts();

// A recording of records 0x69 frames, for the replay mode.
void writeRecording(const char* path, int records);

// What the steps of everyExport() returned.
struct ExportResults {
    unsigned char command[64] = {0xAA, 0x55};
    uint8_t airFrame[64] = {};
    HeadImuRecord imu{};
    FusionOutput fused{};
    KeloLinkCounters counters{};
    uint16_t a = 0, b = 0, c = 0;
    int typeDetail = 0, communication = 0;
    bool linkCounters = false;
};

// Every export of kelodevice.h once, with valid arguments; the ones that
// change the mode, open or close last, and UnRegisterCallBacks at the end.
// Of the display helpers only those that need no X server: the others are
// tested against a fake server of their own (display_*_test), and
// CheckAndClickCompositor waits for a window by design. The mode switches
// use "replay.raw" (writeRecording).
std::vector<Step> everyExport(ExportResults& r);
// What every export returns from inside a callback with no left controller attached.
void expectResults(const ExportResults& r);

// True when call returns within the bound; a call that hangs is left behind
// on its detached thread, so the test fails instead of hanging.
bool returns(std::function<void()> call, int boundMs = 5000);

}  // namespace kelo::test
