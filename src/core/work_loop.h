#pragma once
// The work thread (usbWorkThreadFun and its loop Update): network reads,
// file replay and idling in USB mode, one pass of the current data mode's
// link at a time. Started once by the first open; a close ends the loop at
// the top of its next pass, and an open that comes first keeps it going, so
// that two loops never share a link's read block, the receiver or the
// replay file.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/data_link.h"
#include "core/data_modes.h"
#include "platform/clock.h"

namespace kelo {

class WorkLoop {
public:
    // Frames the links read go to sink.
    WorkLoop(const platform::IClock& clock, const DataModes& modes, IFrameSink& sink)
        : m_Clock(clock), m_Modes(modes), m_Sink(sink) {}
    // Ends the loop and waits for its thread to leave (only contexts built for
    // tests are ever destroyed).
    ~WorkLoop();
    WorkLoop(const WorkLoop&) = delete;
    WorkLoop& operator=(const WorkLoop&) = delete;

    // Sets m_bThreadIsRunning and starts the thread unless a loop runs.
    void startWorkThreadOnce();
    // Clears m_bThreadIsRunning: the loop ends at the top of its next pass.
    void stop();
    bool isWorkLoopRunning() const;

private:
    // The first thread waits kStartDelayMs before its first pass; one started
    // by a later open begins at once, as the open's caller expects records.
    void usbWorkThreadFun(bool first);
    void Update();
    void updatePass(int64_t& lastModeLogNs, int64_t& lastNetLogNs);

    const platform::IClock& m_Clock;
    const DataModes& m_Modes;
    IFrameSink& m_Sink;

    // Guards the changes of m_bThreadIsRunning and m_LoopAlive, so that a
    // start and the loop's leaving never cross.
    mutable std::mutex m_WorkMutex;
    std::atomic<bool> m_bThreadIsRunning{false};
    bool m_LoopAlive = false;
    bool m_bStartedBefore = false;  // under m_WorkMutex
    // A reopen's loop reads out what waited before the open returns, so that
    // nothing sent after it is taken for old news. Under m_WorkMutex.
    enum class StaleDrain { None, Pending, Running };
    StaleDrain m_Drain = StaleDrain::None;
    std::condition_variable m_DrainEnded;
    void discardStaleOnce();
    std::condition_variable m_LoopEnded;
};

}  // namespace kelo
