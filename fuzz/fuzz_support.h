#pragma once
// What every fuzz target shares: a process set up once (its own folder, quiet
// output, the frame key), a clock that never really waits, and a device
// context of fakes around the real decoder.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/kelo_winform.h"
#include "kelo/kelo_interfaces.h"
#include "platform/clock.h"
#include "wire/xxtea.h"

namespace kelo::fuzz {

using Bytes = std::vector<uint8_t>;

// The "sFrameKey" every target configures, and its key words.
extern const char* const kFrameKeyHex;
xxtea::Key frameKey();

// Once per process: a fresh folder (removed at exit) for HOME, the XDG
// folders and the current folder, so that a run by hand never touches the
// user's own files; the library's log and standard output go nowhere
// (messages are still formatted); the frame key is set.
void prepareProcess();

// The same from LLVMFuzzerInitialize, which runs before libFuzzer reads its
// arguments: relative corpus folders and artifact paths are first made
// absolute against the folder the fuzzer was started in, where crash inputs
// are written by default.
void prepareFuzzerProcess(int* argc, char*** argv);

// Moves only when code sleeps on it, and then at once: paced code runs at
// full speed and every input sees the same times.
class FuzzClock final : public platform::IClock {
public:
    int64_t ticks() const override { return kStartTicks + m_Ms.load() * platform::kTicksPerMs; }
    int64_t steadyNs() const override { return m_Ms.load() * 1000000; }
    int64_t steadyMs() const override { return m_Ms.load(); }
    void sleepFor(int64_t ms) const override {
        if (ms > 0) m_Ms += ms;
    }

private:
    static constexpr int64_t kStartTicks = 17000000000000000;  // a day in 2023
    mutable std::atomic<int64_t> m_Ms{1000000};
};

// Reads every byte a callback is handed, so that the sanitizers see a
// pointer that does not cover what the callback may read; a published record
// that is not finite ends the run.
class ReadingListener final : public IKeloDeviceEvent, public IKeloKeyEvents {
public:
    void OnKeloDriverStarted() override {}
    void OnKeloDriverFinished() override {}
    void OnNewData(KeloData* record) override;
    void OnDeviceInfo(unsigned, bool) override {}
    void OnDevCmd(int, unsigned char* frame) override;
    void OnCmdSetResult(int, bool, unsigned char* frame) override;
    void OnCalibration() override {}
    void OnButtonPressed(int, unsigned) override {}
    void OnButtonRelease(int, unsigned) override {}
    void OnButtonDoubleClicked(int, unsigned) override {}
    void OnClientCommand(const char* text) override;

private:
    void read(const void* bytes, size_t length);
    volatile uint8_t m_Sum = 0;
};

// A context of its own (never the process singleton): fake USB, UDP and
// ZeroMQ, the real decoder on a fuzz clock, a reading listener. One per
// input, so that no input depends on the ones before it.
class FuzzContext {
public:
    FuzzContext();
    ~FuzzContext();
    KELO_WinForm& context() { return *m_Context; }
    // Routes a copy of exactly these bytes, so that reading past them is caught.
    void dispatch(const uint8_t* data, size_t length);
    // Every float of the record GetData returns now is a number (abort):
    // the decoders keep the last value of a field that would not be one.
    void checkPublished();

private:
    FuzzClock m_Clock;
    ReadingListener m_Listener;
    std::unique_ptr<KELO_WinForm> m_Context;
};

}  // namespace kelo::fuzz
