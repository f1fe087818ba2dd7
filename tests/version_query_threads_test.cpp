// The version query's threads: the client, the query threads and the
// dispatching threads sharing the process state and the product; a context
// that goes away, a process that exits, and two processes sharing the gate.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/kelo_winform.h"
#include "platform/clock.h"
#include "platform/memory_shared.h"
#include "support/log_capture.h"
#include "support/version_fixture.h"

using namespace kelo;
using namespace kelo::test;

namespace {
const xxtea::Key kNoKey{};

int64_t nowMs() { return platform::SystemClock::instance().ticks() / platform::kTicksPerMs; }

// Leaves a fresh mark in the command gate, so that the next query waits
// there for about 60 ms.
void markGate() {
    auto gate = MemoryShared::create(kCommandGateRegionName);
    const uint64_t mark = uint64_t(nowMs());
    gate->withLocked([&](uint8_t* data, size_t) {
        for (int i = 0; i < 8; ++i) data[i] = uint8_t(mark >> (8 * i));
    });
}

std::function<std::shared_ptr<MemoryShared>()> realGate() {
    return [] { return MemoryShared::create(kCommandGateRegionName); };
}

int exitStatus(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void dispatch(KELO_WinForm& context, const Bytes& f) { context.DisPatchData(f.data(), f.size()); }
}  // namespace

TEST(VersionQueryThreads, ClientDispatchAndModeSwitchesShareStateAndProduct) {
    FakeContext fx;
    KELO_WinForm& context = *fx.context;
    std::atomic<bool> stop{false};
    std::thread dispatcher([&] {
        const uint8_t targets[] = {1, 33, 34, 35};
        for (unsigned i = 0; !stop; ++i) {
            context.trackingState().SetHeadType(eVx1ProHead);
            dispatch(context, proFrame());
            dispatch(context, proReply(targets[i % 4], 2, uint8_t(1 + i % 2), 0));
        }
    });
    std::thread client([&] {
        while (!stop) {
            uint16_t a, b, c;
            for (int device = 0; device < 5; ++device) context.getDevVersion(device, &a, &b, &c);
        }
    });
    std::thread switcher([&] {
        while (!stop) {
            context.EnableUDPDateMode("");
            context.EnableUsbDataMode();
            context.onUsbDisConnecte();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    dispatcher.join();
    client.join();
    switcher.join();
    ASSERT_TRUE(waitFor([&] { return context.runningVersionQueries() == 0; }));

    // Whatever the race left, a product seen from now on is asked from scratch.
    context.onUsbDisConnecte();
    context.trackingState().SetHeadType(eVx1ProHead);
    KitPump kit(fx, {}, kNoKey, proFrame());
    uint16_t a = 0, b = 0, c = 0;
    kit.pump();
    context.getDevVersion(3, &a, &b, &c);
    ASSERT_TRUE(kit.pumpUntil([&] {
        context.getDevVersion(3, &a, &b, &c);
        return a == 2 && b == 2;
    }));
}

TEST(VersionQueryThreads, AProductDroppedDuringItsQueryIsKeptUntilTheQueryEnds) {
    LogCapture logs;
    FakeContext fx;
    KELO_WinForm& context = *fx.context;
    // While the query thread sends, the receiver goes away and the kit's
    // answer arrives: the product is gone for everyone but that thread.
    fx.usb->onWrite = [&](const Bytes& written) {
        if (written[2] != 0x01) return;
        context.onUsbDisConnecte();
        dispatch(context, proReply(written[4], 2, 1, 5));
    };
    dispatch(context, proFrame());
    context.trackingState().SetHeadType(eVx1ProHead);
    uint16_t a = 0, b = 0, c = 0;
    context.getDevVersion(0, &a, &b, &c);
    ASSERT_TRUE(waitFor([&] { return versionQueries(*fx.usb).size() == 1 && context.runningVersionQueries() == 0; }));
    EXPECT_TRUE(logs.contains("m_LibUsbHardWare is empty!"));
    context.getDevVersion(0, &a, &b, &c);
    EXPECT_TRUE(logs.contains("m_LibUsbHardWare not exist"));
    EXPECT_EQ(versionQueries(*fx.usb).size(), 1u);
}

TEST(VersionQueryThreads, AContextGoingAwayWaitsForItsQueryThread) {
    FakeContext fx(nullptr, realGate());
    dispatch(*fx.context, firstGenFrame());
    markGate();
    uint16_t a = 0, b = 0, c = 0;
    fx.context->getDevVersion(0, &a, &b, &c);
    ASSERT_EQ(fx.context->runningVersionQueries(), 1) << "the thread waits at the gate";
    fx.context.reset();
    // The thread passed the gate and sent through the context before it went.
    EXPECT_EQ(versionQueries(*fx.usb).size(), 1u);
}

TEST(VersionQueryThreads, ExitWhileAQueryRunsEndsCleanly) {
    // A client that leaves with exit(0) while a query thread waits at the
    // gate, sends or logs: the process ends with status 0.
    for (int delayMs : {0, 2, 30, 59, 61, 70}) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            KELO_WinForm& context = *KELO_WinForm::getInstance();
            dispatch(context, firstGenFrame());
            markGate();
            uint16_t a = 0, b = 0, c = 0;
            context.getDevVersion(0, &a, &b, &c);
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            std::exit(0);
        }
        EXPECT_EQ(exitStatus(child), 0) << "delay " << delayMs;
    }
}

TEST(VersionQueryThreads, TwoProcessesSpaceTheirQueriesThroughTheGate) {
    int go[2], results[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(results), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FakeContext fx(nullptr, realGate());
            std::atomic<int64_t> sentMs{0};
            fx.usb->onWrite = [&](const Bytes&) { sentMs = nowMs(); };
            dispatch(*fx.context, firstGenFrame());
            char byte = 0;
            if (::read(go[0], &byte, 1) != 1) std::_Exit(1);
            int64_t times[2];
            times[0] = nowMs();  // no later than the query's entry into the gate
            uint16_t a = 0, b = 0, c = 0;
            fx.context->getDevVersion(0, &a, &b, &c);
            if (!waitFor([&] { return sentMs.load() != 0; })) std::_Exit(2);
            times[1] = sentMs;  // no earlier than its leaving the gate
            std::_Exit(::write(results[1], times, sizeof times) == sizeof times ? 0 : 3);
        }
        children.push_back(child);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both contexts made
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    int64_t t[2][2] = {};
    for (auto& value : t) ASSERT_EQ(::read(results[0], value, sizeof value), ssize_t(sizeof value));
    for (pid_t child : children) EXPECT_EQ(exitStatus(child), 0);
    // The second query left the gate no earlier than 60 ms after the first
    // one entered it (a millisecond of rounding aside), whoever went first.
    const int64_t span = std::max(t[0][1], t[1][1]) - std::min(t[0][0], t[1][0]);
    EXPECT_GE(span, 59);
    EXPECT_LE(span, 5000);
}
