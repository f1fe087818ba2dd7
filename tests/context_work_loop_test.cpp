// The work thread and the frame sources it drives: network reads, file
// replay, recording beside the live modes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/data_modes.h"
#include "core/idle_wait.h"
#include "core/raw_data_file.h"
#include "core/work_loop.h"
#include "support/fake_context_parts.h"
#include "support/log_capture.h"

using namespace kelo;
using namespace kelo::test;

namespace {
// Pads the given bytes with zeros to a full 64-byte frame. The copy is not bounds-checked, so the
// list may hold at most 64 bytes.
Bytes frameOf(std::initializer_list<uint8_t> head) {
    Bytes f(64, 0);
    std::copy(head.begin(), head.end(), f.begin());
    return f;
}

// An absent file and an empty one both come back as an empty result, so a size of zero does not
// prove that the file exists.
Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Writes 66 bytes per frame: the mark 'W', one signed delay byte and 64 frame bytes. Each frame
// must hold at least 64 bytes, because the write takes that many whatever the vector's size.
void writeRecords(const std::string& path, const std::vector<Bytes>& frames, int8_t delay = 0) {
    std::ofstream out(path, std::ios::binary);
    for (const auto& f : frames) {
        out.put('W');
        out.put(char(delay));
        out.write(reinterpret_cast<const char*>(f.data()), 64);
    }
}
}  // namespace

TEST(WorkLoop, OpenTwiceRunsOneLoopAndCloseEndsIt) {
    FakeContext fx;
    fx.context->EnableUDPDateMode("");
    fx.context->openKeloDeviceNoZMQ();
    fx.context->openKeloDevice();
    EXPECT_TRUE(fx.context->isWorkLoopRunning());
    // Reads happen on the loop's own thread, so their count is polled rather than checked straight
    // after the open.
    EXPECT_TRUE(waitFor([&] { return fx.udp->reads > 5; }));
    EXPECT_EQ(fx.usb->starts, 2) << "every open starts (or re-enables) USB work";
    // Two opens but one publishing setup: the open without ZMQ must not count here.
    EXPECT_EQ(fx.zmq->inits, 1);
    fx.context->closeKeloDevice();
    EXPECT_TRUE(waitFor([&] { return !fx.context->isWorkLoopRunning(); }));
    EXPECT_EQ(fx.zmq->stops, 1);
    // A second loop would show up as two reads in progress at once.
    EXPECT_EQ(fx.udp->maxConcurrentReads, 1);
}

TEST(WorkLoop, CloseAndReopenStormsNeverRunTwoLoops) {
    FakeContext fx;
    fx.context->EnableUDPDateMode("");
    for (int i = 0; i < 40; ++i) {
        fx.context->openKeloDeviceNoZMQ();
        // Pauses of 0, 1 and 2 ms in turn make the close land at different moments of the loop's
        // start.
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
        fx.context->closeKeloDevice();
    }
    fx.context->openKeloDeviceNoZMQ();
    EXPECT_TRUE(waitFor([&] { return fx.udp->reads > 20; }));
    EXPECT_EQ(fx.udp->maxConcurrentReads, 1);
    fx.context->closeKeloDevice();
}

TEST(WorkLoop, FailedPublishingSetupStopsTheOpen) {
    FakeContext fx;
    // Has to be set before the open. The error is checked without waiting, so the open must report
    // the failed setup before it returns.
    fx.zmq->initResult = false;
    fx.context->openKeloDevice();
    EXPECT_EQ(fx.context->GetKeloError(), KVR_ERROR_UNKNOWN);
    EXPECT_FALSE(fx.context->isWorkLoopRunning());
    EXPECT_EQ(fx.zmq->starts, 0);
    EXPECT_EQ(fx.usb->starts, 1) << "USB work was started before publishing failed";
    fx.context->openKeloDeviceNoZMQ();
    EXPECT_EQ(fx.context->GetKeloError(), KVR_ERROR_UNKNOWN) << "nothing resets the code";
    fx.context->closeKeloDevice();
}

TEST(WorkLoop, NetworkDatagramsAreDispatchedAndHeadsetRecordsKept) {
    FakeContext fx;
    fx.context->EnableUDPDateMode("");
    Bytes imu(52, 0);
    float accel = 9.5f;
    // The float fills the first four bytes of the 52-byte record, which is where values[0] is read
    // back from below.
    std::memcpy(imu.data(), &accel, 4);
    fx.udp->push(frameOf({0x69, 1, 2}), kHeadsetDatagramKind, imu);
    // Sits between two real frames: the loop has to get past it for the second frame to arrive.
    fx.udp->push({});
    fx.udp->push(frameOf({0x69, 1, 3}));
    fx.context->openKeloDeviceNoZMQ();
    // Keeps only the decoder calls entered as "69", so calls of another kind cannot shift the
    // indexes used below.
    auto frames = [&] {
        std::vector<Bytes> out;
        for (const auto& c : fx.decoder->calls())
            if (c.entry == "69") out.push_back(c.bytes);
        return out;
    };
    // Has to be an ASSERT, since frames()[1] is out of range with fewer than two frames.
    ASSERT_TRUE(waitFor([&] { return frames().size() >= 2; }));
    fx.context->closeKeloDevice();
    EXPECT_EQ(frames()[0][2], 2);
    EXPECT_EQ(frames()[1][2], 3);
    HeadImuRecord sample{};
    fx.context->GetHuaWeiImuData(sample);
    EXPECT_FLOAT_EQ(sample.values[0], 9.5f);
}

TEST(Recording, ThreeUsbFramesMakeA198ByteFile) {
    FakeContext fx;
    fx.context->StartRecRawData(L"three.raw");
    for (uint8_t i = 1; i <= 3; ++i) {
        // The fifth byte carries the frame's number, so the file shows the order as well as the
        // count.
        Bytes f = frameOf({0x69, 1, 2, 0, i});
        fx.context->onLibUsbNewData(f.data());
    }
    fx.context->StopRecRawData();
    Bytes file = fileBytes("three.raw");
    ASSERT_EQ(file.size(), 198u);
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(file[r * 66], 'W');
        EXPECT_EQ(file[r * 66 + 1], 0);
        EXPECT_EQ(file[r * 66 + 2], 0x69);
        // Two header bytes plus frame index 4 give offset 6 in the record. For r = 2 that is byte
        // 138, which must hold 3.
        EXPECT_EQ(file[r * 66 + 6], r + 1);
    }
}

TEST(Recording, CloseStopsRecordingAndRecordsEveryKind) {
    FakeContext fx;
    fx.context->StartRecRawData(L"kinds.raw");
    for (uint8_t first : {0x69, 0xAC, 0x42}) {
        Bytes f = frameOf({first});
        fx.context->DisPatchData(f.data(), f.size());
    }
    // There is no StopRecRawData here: the close alone has to end the recording, so the frame
    // dispatched afterwards must leave the file at 198 bytes.
    fx.context->closeKeloDevice();
    Bytes later = frameOf({0x69});
    fx.context->DisPatchData(later.data(), later.size());
    EXPECT_EQ(fileBytes("kinds.raw").size(), 3u * 66);
}

TEST(Replay, PlaysTheFileThroughTheRouterAndIsNotRecorded) {
    FakeContext fx;
    std::vector<Bytes> frames;
    for (uint8_t i = 0; i < 5; ++i) frames.push_back(frameOf({0x69, 1, 2, 0, i}));
    writeRecords("play.raw", frames);
    fx.context->EnalebFileDataMode(L"play.raw");
    fx.context->StartRecRawData(L"during.raw");
    fx.context->openKeloDeviceNoZMQ();
    ASSERT_TRUE(waitFor([&] { return fx.decoder->calls().size() >= 5; }));
    auto progress = fx.context->replayProgress();
    fx.context->closeKeloDevice();
    auto calls = fx.decoder->calls();
    ASSERT_EQ(calls.size(), 5u);
    // Compares whole frames by position, so a reordered, repeated or altered frame fails.
    for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ(calls[i].bytes, frames[i]);
    EXPECT_EQ(progress.fileSize, 5u * 66);
    EXPECT_EQ(fileBytes("during.raw").size(), 0u) << "replayed blocks are not recorded";
}

TEST(Replay, BadMarkOrMissingFileDispatchesNothing) {
    FakeContext fx;
    {
        std::ofstream out("bad.raw", std::ios::binary);
        // Two bytes and 64 more make a full 66-byte record, so the wrong mark is what must reject
        // it, not a short length.
        out << "X0" << std::string(64, '\x69');
    }
    fx.context->EnalebFileDataMode(L"bad.raw");
    fx.context->openKeloDeviceNoZMQ();
    // Nothing is expected to happen, so there is no condition to poll and the test has to let a
    // fixed time pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // Switches files while the loop is running, so the failed open is met by a live loop.
    fx.context->EnalebFileDataMode(L"/nonexistent/none.raw");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fx.context->closeKeloDevice();
    EXPECT_TRUE(fx.decoder->calls().empty());
}

TEST(WorkLoop, AnOpenRightAfterACloseAlwaysLeavesALoopRunning) {
    FakeContext fx;
    fx.context->EnableUDPDateMode("");
    fx.context->openKeloDeviceNoZMQ();
    ASSERT_TRUE(waitFor([&] { return fx.udp->reads > 0; }));
    for (int i = 0; i < 300; ++i) {
        fx.context->closeKeloDevice();
        fx.context->openKeloDeviceNoZMQ();
        // Checked without waiting: the open itself must return with a loop running, even if the
        // previous one is still winding down.
        ASSERT_TRUE(fx.context->isWorkLoopRunning()) << "cycle " << i;
    }
    // The earlier cycles already raised the count, so only reads beyond this baseline show that
    // the last loop is alive.
    int before = fx.udp->reads;
    EXPECT_TRUE(waitFor([&] { return fx.udp->reads > before + 10; })) << "the loop still reads";
    EXPECT_EQ(fx.udp->maxConcurrentReads, 1);
    fx.context->closeKeloDevice();
}

TEST(WorkLoop, AnEmptyNetworkReadDispatchesNothingAndPauses) {
    FakeClock clock;
    FakeContext fx(&clock);
    fx.context->EnableUDPDateMode("");
    fx.udp->pushEmptyRead();
    // Queued behind the empty read, so its arrival shows that the loop carried on; a count of
    // exactly 1 shows that the empty read dispatched nothing.
    fx.udp->push(Bytes(64, 0x69));
    fx.context->openKeloDeviceNoZMQ();
    auto frames = [&] {
        int n = 0;
        for (const auto& c : fx.decoder->calls()) n += c.entry == "69";
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return frames() == 1; }));
    EXPECT_EQ(fx.udp->emptyReads, 1);
    fx.context->closeKeloDevice();
}

TEST(WorkLoop, UsbModeWaitsOncePerProgressLine) {
    // USB frames arrive on the transport's threads: between two progress
    // lines the loop has nothing to do and does not wake.
    LogCapture log;
    FakeClock clock;
    FakeContext fx(&clock);
    // Baseline taken after the context is built, so sleeps during its construction are not charged
    // to the loop.
    const int sleepsBefore = clock.sleeps();
    fx.context->openKeloDeviceNoZMQ();
    ASSERT_TRUE(waitFor([&] { return log.count("Update:m_DataMode:eUSBData") >= 4; }));
    fx.context->closeKeloDevice();
    // The loop must have ended before lines and sleeps are compared, or it could add to one
    // between the two readings.
    ASSERT_TRUE(waitFor([&] { return !fx.context->isWorkLoopRunning(); }));
    const int lines = log.count("Update:m_DataMode:eUSBData");
    // The start delay, the first second's wait and the wait after each line.
    EXPECT_LE(clock.sleeps() - sleepsBefore, lines + 2);
}

TEST(WorkLoop, LeavingUsbModeOrAStopEndsTheIdleWait) {
    FakeClock clock;
    FakeContext fx(&clock);
    // Polled directly on the test's thread, so each sleep can be counted exactly.
    DataModes modes(clock, *fx.usb, *fx.udp, fx.context->trackingState());
    struct : IFrameSink {
        void DisPatchData(const uint8_t*, size_t) override {}
    } sink;
    const int start = clock.sleeps();
    modes.useNetwork();
    // Coming back to USB mode must not discard the wake left by the switch away from it; the next
    // poll uses it up without sleeping.
    modes.useUsb();
    modes.current().poll(sink, 1000, clock.steadyNs());
    EXPECT_EQ(clock.sleeps(), start) << "the switch away from USB mode ended the wait";
    modes.current().poll(sink, 1000, clock.steadyNs());
    EXPECT_EQ(clock.sleeps(), start + 1) << "a wake ends one wait, not the ones after it";
    WorkLoop loop(clock, modes, sink);
    loop.stop();
    modes.current().poll(sink, 1000, clock.steadyNs());
    EXPECT_EQ(clock.sleeps(), start + 1) << "the stop ended the wait";
}

TEST(IdleWait, AWakeEndsAWaitOnTheSystemClockBeforeOrDuringIt) {
    // -1 wakes before the wait begins, so the wake has to be remembered; 20 wakes about 20 ms
    // after the thread is started.
    for (const int wakeAfterMs : {-1, 20}) {
        IdleWait wait(platform::SystemClock::instance());
        if (wakeAfterMs < 0) wait.wake();
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            // A full minute, so an early finish can only come from the wake. If the wake is lost,
            // the join below lasts as long.
            wait.sleepFor(60000);
            done = true;
        });
        if (wakeAfterMs >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wakeAfterMs));
            wait.wake();
        }
        EXPECT_TRUE(waitFor([&] { return done.load(); })) << "woken " << (wakeAfterMs < 0 ? "before" : "during");
        waiter.join();
    }
}

namespace {
// Set before the dispatching thread starts, so the listener can read it there without a lock.
KELO_WinForm* gReentrantContext = nullptr;
std::atomic<int> gReentrantCalls{0};
}  // namespace

TEST(Callbacks, AListenerMaySwitchTheDataModeFromInsideADispatch) {
    // A client reacting to "devices gone" by switching modes, on the thread
    // that is dispatching the notice.
    struct Switcher final : IKeloDeviceEvent {
        void OnKeloDriverStarted() override {}
        void OnKeloDriverFinished() override {
            gReentrantContext->EnableUDPDateMode("");
            gReentrantContext->EnableUsbDataMode();
            // Counted last, so a count of 1 means that both switches returned.
            ++gReentrantCalls;
        }
        void OnNewData(KeloData*) override {}
        void OnDeviceInfo(unsigned, bool) override {}
        void OnDevCmd(int, unsigned char*) override {}
        void OnCmdSetResult(int, bool, unsigned char*) override {}
    } switcher;
    FakeContext fx;
    gReentrantContext = fx.context.get();
    fx.context->SetDeviceEventListener(&switcher);
    // Dispatching on a separate thread lets a deadlock show as a timed-out wait instead of
    // blocking the test's own thread.
    std::thread dispatcher([&] {
        Bytes gone = frameOf({0xBB});
        fx.context->DisPatchData(gone.data(), gone.size());
        // A second dispatch after the switches shows that the dispatch path is still usable; the
        // join waits for it.
        Bytes frame = frameOf({0x69, 1, 2});
        fx.context->DisPatchData(frame.data(), frame.size());
    });
    ASSERT_TRUE(waitFor([&] { return gReentrantCalls == 1; }, 3000)) << "the dispatch hung";
    dispatcher.join();
    EXPECT_EQ(fx.context->GetDataMode(), eUSBData);
}
