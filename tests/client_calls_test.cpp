// Client code that ends or outlasts its thread. pthread_exit in a callback
// and the cancellation of a client thread inside an export unwind through the
// library's guards: that thread ends, the process and the library go on
// (swallowing the unwind would abort the process). UnRegisterCallBacks
// returns only once no removed callback runs on another thread, and at once
// when a callback calls it.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/kelo_winform.h"
#include "kelo/kelodevice.h"
#include "support/export_steps.h"
#include "support/fake_context_parts.h"
#include "support/log_capture.h"

using namespace kelo;
using namespace kelo::test;

namespace {
template <typename F>
KeloCallBack cb(F f) {
    return reinterpret_cast<KeloCallBack>(f);
}

KELO_WinForm& context() { return *KELO_WinForm::getInstance(); }

// A device notice: reaches callback 10 (eOnDevCmd) under the dispatch lock.
void dispatchNotice() {
    Bytes notice(64, 0);
    notice[0] = 0xC1;
    context().DisPatchData(notice.data(), notice.size());
}
// A receiver attached: reaches callback 3 (eOnKeloDriverStarted) on the
// calling thread, outside the dispatch lock.
void reportConnection() { context().onUsbConnected(0x28E9, 0x0303); }

// Runs body on a thread of its own, as a client's or a transport's thread
// would; returns what the thread ended with (its return or exit value, or
// PTHREAD_CANCELED).
class RawThread {
public:
    explicit RawThread(std::function<void()> body) : m_Body(std::move(body)) {
        EXPECT_EQ(pthread_create(&m_Thread, nullptr, &RawThread::run, this), 0);
    }
    void cancel() { pthread_cancel(m_Thread); }
    void* join() {
        void* result = nullptr;
        EXPECT_EQ(pthread_join(m_Thread, &result), 0);
        return result;
    }

private:
    static void* run(void* self) {
        static_cast<RawThread*>(self)->m_Body();
        return nullptr;
    }
    std::function<void()> m_Body;
    pthread_t m_Thread{};
};

int gExited = 0;  // its address is the value the exiting callbacks end their thread with
std::atomic<int> gCalls{0};
std::atomic<bool> gExitNext{false};
void countOrExit() {
    if (gExitNext.exchange(false)) pthread_exit(&gExited);
    ++gCalls;
}
void countOrExitDevCmd(int, unsigned char*) { countOrExit(); }

// A callback that holds its thread until the test lets it go.
std::atomic<bool> gEntered{false}, gReleased{false}, gFinished{false};
void blockUntilReleased(int, unsigned char*) {
    gEntered = true;
    while (!gReleased) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gFinished = true;
}
}  // namespace

TEST(ForcedUnwind, ACallbackThatEndsItsThreadEndsOnlyThatThread) {
    RegisterCallBack(eOnDevCmd, cb(countOrExitDevCmd));
    RegisterCallBack(eOnKeloDriverStarted, cb(+[] { countOrExit(); }));
    struct Case {
        const char* path;
        void (*raise)();
    };
    const Case cases[] = {
        {"frame dispatch (under the dispatch lock)", dispatchNotice},
        {"USB attach event", reportConnection},
    };
    for (const Case& c : cases) {
        gExitNext = true;
        RawThread thread(c.raise);
        EXPECT_EQ(thread.join(), &gExited) << c.path << ": the thread ended by pthread_exit";
        const int before = gCalls;
        // The dispatch lock and the callbacks' bookkeeping were let go on the way out.
        EXPECT_TRUE(returns(c.raise)) << c.path;
        EXPECT_EQ(gCalls, before + 1) << c.path << ": the next event reaches the callback";
    }
    EXPECT_TRUE(returns(UnRegisterCallBacks)) << "no callback counts as running";
}

TEST(ForcedUnwind, AClientThreadCancelledInsideAnExportEnds) {
    LogCapture logs;  // and so no log write, only the setter's sleeps, where the thread is cancelled
    context();
    // Waits up to 1.5 s for a confirmation no device sends.
    RawThread client([] { SetCommunicationType(0); });
    ASSERT_TRUE(waitFor([&] { return logs.contains("Send DevCmd type: eUSBData, aa 55 00"); }));
    client.cancel();
    EXPECT_EQ(client.join(), PTHREAD_CANCELED);
    EXPECT_EQ(SetCommunicationType(2), -2) << "the exports go on";
}

TEST(UnRegisterCallBacks, WaitsForACallbackRunningOnAnotherThread) {
    RegisterCallBack(eOnDevCmd, cb(blockUntilReleased));
    std::thread frames(dispatchNotice);
    ASSERT_TRUE(waitFor([] { return gEntered.load(); }));

    std::atomic<bool> returned{false};
    bool finishedFirst = false;
    std::thread client([&] {
        UnRegisterCallBacks();
        finishedFirst = gFinished;
        returned = true;
    });
    // A clear that does not wait returns meanwhile.
    waitFor([&] { return returned.load(); }, 300);
    gReleased = true;
    client.join();
    frames.join();
    EXPECT_TRUE(finishedFirst) << "UnRegisterCallBacks returned while the callback still ran";
}

TEST(UnRegisterCallBacks, FromInsideACallbackReturnsAtOnce) {
    // One callback holds the frame thread; another, on the thread of an
    // attach event, clears the callbacks: waiting would wait for the first
    // callback and for itself.
    static std::atomic<bool> innerReturned{false};
    RegisterCallBack(eOnDevCmd, cb(blockUntilReleased));
    RegisterCallBack(eOnKeloDriverStarted, cb(+[] {
        UnRegisterCallBacks();
        innerReturned = true;
    }));
    std::thread frames(dispatchNotice);
    ASSERT_TRUE(waitFor([] { return gEntered.load(); }));
    std::thread attach(reportConnection);
    EXPECT_TRUE(waitFor([] { return innerReturned.load(); }));
    EXPECT_FALSE(gFinished) << "the other callback still runs";
    gReleased = true;
    attach.join();
    frames.join();

    gEntered = false;
    dispatchNotice();
    EXPECT_FALSE(gEntered) << "the callbacks were cleared";
}

TEST(UnRegisterCallBacks, NoRemovedCallbackRunsAfterItReturns) {
    // Frames flow without pause while the client registers and clears again
    // and again; a callback seen running once UnRegisterCallBacks has
    // returned (at its start or at its end) is one the client could no
    // longer expect.
    static std::atomic<bool> cleared{false};
    static std::atomic<int> calls{0}, late{0};
    auto check = +[](int, unsigned char*) {
        if (cleared) ++late;
        ++calls;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (cleared) ++late;
    };
    std::atomic<bool> stop{false};
    std::atomic<int> dispatched{0};
    std::thread frames([&] {
        for (; !stop; ++dispatched) dispatchNotice();
    });
    for (int round = 0; round < 100; ++round) {
        cleared = false;
        const int before = calls;
        RegisterCallBack(eOnDevCmd, cb(check));
        const bool called = waitFor([&] { return calls > before; });
        UnRegisterCallBacks();
        cleared = true;
        // Until the frame thread is past the call it was in, if any.
        const int passed = dispatched;
        waitFor([&] { return dispatched > passed + 1; });
        EXPECT_TRUE(called) << "round " << round;
        if (!called) break;
    }
    stop = true;
    frames.join();
    EXPECT_EQ(late, 0);
}
