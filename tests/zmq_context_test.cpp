// The ZeroMQ context on real loopback sockets with cppzmq clients: what a
// subscriber and the region receive, requests and messages from clients, the
// library's own messages, set-up failures and the threads across restarts.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/kelo_config.h"
#include "platform/bind_diagnostic.h"
#include "platform/memory_shared.h"
#include "platform/process.h"
#include "support/boot_time.h"
#include "support/fake_clock.h"
#include "support/fake_context_parts.h"
#include "support/raw_tcp.h"
#include "support/zmq_fixture.h"
#include "wire/frame_fields.h"
#include "base/packed_record_access.h"

namespace kelo::test {
namespace {
using platform::tcpSocketListing;

// Fields get values that differ from one another, so that a test reading the record by byte offset
// notices a swapped field. The right aux value is the left one negated for the same reason.
KELO_PACKED_RECORD_ACCESS KeloData trackingRecord(float aux) {
    KeloData d{};
    d.head.position = {0.1f, 1.7f, -2.0f};
    d.head.rotation = {0, 0, 0, 1};
    d.leftHand.position = {-0.2f, 1.1f, -1.5f};
    d.leftHand.rotation = {0, 0, 0, 1};
    d.leftHand.buttons = 4;
    d.leftHand.auxValue = aux;
    d.rightHand.auxValue = -aux;
    d.rightHand.sequence = 9;
    d.baseStation.battery = 70;
    return d;
}

// Searches the working directory, where the diagnostic is written under a bare file name. Calling
// rfind with position 0 tests for a prefix, and the underscore at its end keeps a longer port
// number from matching.
std::vector<std::filesystem::path> diagnosticFiles(int namedPort) {
    std::vector<std::filesystem::path> found;
    const std::string prefix = "SocketPort" + std::to_string(namedPort) + "_";
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    return found;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The region copy and the PUB message are one record, aux values included.
TEST_F(ZmqContextTest, SubscriberAndRegionGetTheSameRecord) {
    open();
    // A PUB socket drops what it sends before a subscription has arrived, so the subscriber is
    // settled ahead of the first publication.
    subscriber();
    auto region = MemoryShared::create(kPublishRegionName);
    for (float aux : {12.5f, 30.0f}) {
        // Read before publishing, so that the difference afterwards counts this publication's
        // pulses alone.
        const uint32_t pulsesBefore = region->pulseSequence();
        const auto message = publishAndReceive(trackingRecord(aux));
        ASSERT_TRUE(message);
        ASSERT_EQ(message->size(), 322u);
        EXPECT_EQ(*message, publishedRegionBytes()) << "aux " << aux;
        // The record is packed, so 203 and 207 are not aligned for a float and the values are read
        // through the frame helpers. The offsets checked here are the left and right aux values,
        // then the head's y, the left buttons, the right sequence and the base station's battery.
        EXPECT_FLOAT_EQ(frame::f32(message->data(), 203), aux);
        EXPECT_FLOAT_EQ(frame::f32(message->data(), 207), -aux);
        EXPECT_FLOAT_EQ(frame::f32(message->data(), 120), 1.7f);
        EXPECT_EQ(frame::u32(message->data(), 32), 4u);
        EXPECT_EQ((*message)[309], 9);
        EXPECT_EQ(frame::u32(message->data(), 168), 70u);
        EXPECT_EQ(region->pulseSequence(), pulsesBefore + 1) << "one pulse per publication";
    }
}

// A reader waiting on the region's event wakes once for every publication,
// and finds that publication's record in the region when it does.
TEST_F(ZmqContextTest, AWaiterOnTheRegionWakesForEveryPublicationWithItsRecord) {
    // Stays below 256 because the publication number travels in a one-byte field and must not
    // wrap.
    constexpr int kPublications = 50;
    open();
    // The two counters run the threads in lockstep. The publisher waits for armed before
    // publication n, so the pulse cannot come before the waiter has read its starting sequence,
    // and waits for woken afterwards, so the next record cannot overwrite one that is still
    // unread.
    std::atomic<int> armed{0};  // the waiter has read the sequence before publication n
    std::atomic<int> woken{0};
    std::atomic<bool> given{false};
    // Filled by the waiter alone and read here after the join, so they need no lock.
    std::vector<uint32_t> steps, sequences;
    std::thread waiter([&] {
        auto reader = MemoryShared::create(kPublishRegionName);
        for (int n = 1; n <= kPublications && !given; ++n) {
            const uint32_t seen = reader->pulseSequence();
            armed = n;
            // Returning on a timeout leaves woken behind. The publisher then times out too and
            // sets given, which ends its loop and lets the join finish.
            if (!reader->waitForPulseAfter(seen, 10000)) return;
            // A step of 1 means that exactly one pulse came between arming and waking; a second
            // pulse for the same publication could show as 2.
            steps.push_back(reader->pulseSequence() - seen);
            // Byte 309 is the right hand's sequence, which the publisher sets to n.
            reader->withLocked([&](uint8_t* region, size_t) { sequences.push_back(region[309]); });
            woken = n;
        }
    });
    KeloData record = trackingRecord(0);
    for (int n = 1; n <= kPublications && !given; ++n) {
        given = !waitFor([&] { return armed == n; });
        record.rightHand.sequence = uint8_t(n);
        context->SetWithWindowsKeloData(record, false);
        // Once given is set, the wait is skipped, so a stalled waiter costs one timeout and not
        // one for each remaining round.
        given = given || !waitFor([&] { return woken == n; });
        EXPECT_FALSE(given) << "publication " << n;
    }
    waiter.join();
    EXPECT_EQ(steps, std::vector<uint32_t>(kPublications, 1u)) << "one pulse each";
    std::vector<uint32_t> expected;
    for (int n = 1; n <= kPublications; ++n) expected.push_back(uint32_t(n));
    EXPECT_EQ(sequences, expected);
}

TEST_F(ZmqContextTest, WhileStoppedNothingIsPublished) {
    open();
    zmq::socket_t& sub = subscriber();
    context->StopZmqWork();
    EXPECT_FALSE(context->IsRunning());
    // Taken after the stop, so a write to the region by the call below would show as a difference.
    const std::vector<uint8_t> before = publishedRegionBytes();
    context->SetWithWindowsKeloData(trackingRecord(99.0f), false);
    EXPECT_FALSE(receiveWithin(sub, 200));
    EXPECT_EQ(publishedRegionBytes(), before);
    // No init comes between the stop and this start: the sockets outlive the stop, and starting
    // again is enough to publish.
    context->StartZmqWork();
    EXPECT_TRUE(publishAndReceive(trackingRecord(1.0f)));
}

TEST_F(ZmqContextTest, FlagRequestsHoldAcrossPublicationsAndChangeNoIntensity) {
    open();
    const KeloData d = trackingRecord(0);
    // The pairs are byte index and value. Bytes 1 and 2 are the intensities and byte 3 sets the
    // flag; the flag makes this a flag request, so the intensities 0x40 and 0x41 must be ignored.
    sendRequest(routerRequest({{1, 0x40}, {2, 0x41}, {3, 1}}));
    // The request is handled on another thread, so the test publishes again and again until a
    // record carries the flag.
    ASSERT_TRUE(waitFor([&] { return publishRecord(d)->clientFlags[1] == 1; }));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(publishRecord(d)->clientFlags[1], 1);
    // Byte 4 clears the flag that byte 3 set, again with an intensity beside it that must not
    // count.
    sendRequest(routerRequest({{1, 0x40}, {4, 1}}));
    ASSERT_TRUE(waitFor([&] { return publishRecord(d)->clientFlags[1] == 0; }));
    EXPECT_EQ(publishRecord(d)->clientFlags[0], 0);
    EXPECT_EQ(context->hapticRequestCount(), 0u);
    EXPECT_EQ(commands.pulseCount(), 0u);
}

TEST_F(ZmqContextTest, HapticAndM1RequestsReachTheCommandPath) {
    open();
    // The value 200 in byte 0 makes this an M1 request. Byte 3 would set the flag in an ordinary
    // request, so it is filled here to show that it is not read that way. The device number is at
    // offset 4 and the three floats follow at 8, 12 and 16.
    ZmqMessage m1 = routerRequest({{0, 200}, {3, 1}});
    frame::putU32(m1.data(), 4, 2);
    frame::putF32(m1.data(), 8, 0.5f);
    frame::putF32(m1.data(), 12, 100.0f);
    frame::putF32(m1.data(), 16, -1.0f);
    sendRequest(m1);
    ASSERT_TRUE(waitFor([&] { return commands.m1Pulses().size() == 1; }));
    const auto pulse = commands.m1Pulses()[0];
    EXPECT_EQ(pulse.device, 2);
    EXPECT_EQ(pulse.a, 0.5f);
    EXPECT_EQ(pulse.b, 100.0f);
    EXPECT_EQ(pulse.c, -1.0f);
    EXPECT_EQ(publishRecord(trackingRecord(0))->clientFlags[1], 0) << "an M1 request sets no flag";
    EXPECT_EQ(context->hapticRequestCount(), 0u);

    sendRequest(routerRequest({{1, 0x40}}));
    // This line is logged when the stream runs out, so the pulses read below are those of a
    // finished stream.
    ASSERT_TRUE(waitFor([&] { return logs.contains("triggerHapticPulse left: 0, right: 0 unshaked"); }));
    size_t left = 0;
    for (const auto& p : commands.pulses()) {
        if (p.device == 1) left += p.intensity == 0x40;
        if (p.device == 2) {
            EXPECT_EQ(p.intensity, 0);
        }
    }
    // This context runs on real time, so the number of repeats depends on scheduling and just a
    // lower bound holds.
    EXPECT_GE(left, 1u);
    EXPECT_EQ(logs.count("triggerHapticPulse left: 64, right: 0 shaked"), 1);
}

// On a clock that moves only when slept on, the repeater thread passes only
// while a stream goes on: none before a request, a request's pulse at the
// stream's pace until it expires, none after, and a stop ends it in a stream.
TEST_F(ZmqContextTest, TheRepeaterPassesOnlyWhileAStreamGoesOn) {
    FakeClock clock;
    // Replaces the fixture's context before open, so the repeater sleeps on the fake clock from
    // its first pass.
    context = std::make_unique<ZMQContext>(events, commands, clock);
    open();
    // Connecting the client now puts the threads of the clients' context into the count below;
    // started later, they would hide threads that end.
    routerClient();
    const int running = processThreadCount();
    // A repeater passing without a stream would have slept on the clock
    // thousands of times by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(clock.sleeps(), 0) << "no pass before a request";

    sendRequest(routerRequest({{1, 0x30}}));
    ASSERT_TRUE(waitFor([&] { return logs.contains("triggerHapticPulse left: 0, right: 0 unshaked"); }));
    // Passes 4 ms apart, the first at once: 0, 4, ... 28 ms are within the 31 ms.
    size_t left = 0;
    for (const auto& p : commands.pulses()) left += p.device == 1 && p.intensity == 0x30;
    EXPECT_EQ(left, 8u);
    // Taken after the stream's last line was logged, so any growth during the real wait below
    // would mean passes without a stream.
    const int sleeps = clock.sleeps();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(clock.sleeps(), sleeps) << "no pass once the stream is over";

    sendRequest(routerRequest({{1, 0x31}}));
    ASSERT_TRUE(waitFor([&] { return commands.pulseCount() > 2 * left; }));
    // Unlike above, the test does not wait for the stream's closing log line before it stops.
    context->StopZmqWork();
    // The sockets stay open over a stop, so libzmq's own threads remain and the count falls by the
    // context's three.
    EXPECT_TRUE(waitFor([&] { return processThreadCount() == running - 3; })) << "all three threads end";
}

TEST_F(ZmqContextTest, CustomMessagesReachTheRecordTheListenerAndTheDecoder) {
    open();
    // Capturing starts before the first message, because the lines are printed on the thread that
    // receives them; the messages are settled before the capture is read.
    testing::internal::CaptureStdout();
    // The centre is the head position minus the offset, so an offset of zero makes the two equal
    // and the comparisons below can be exact.
    sendCustom(customMessage(eSetHmdCenter, {0.0f, 0.0f, 0.0f}));
    ZmqMessage ceiling = customMessage(eSetCellingMode);
    // The type fills the first four bytes, so byte 4 is the first of the payload and carries the
    // mode.
    ceiling[4] = 1;
    sendCustom(ceiling);
    ZmqMessage text = customMessage(eClientCommand);
    // 15 characters and the terminating zero.
    std::memcpy(text.data() + 4, "recenter please", 16);
    sendCustom(text);
    sendCustom(customMessage(eSetHeadingOffset, {0.75f}));
    settleCustomMessages();
    const std::string out = testing::internal::GetCapturedStdout();

    const ZmqKeloData r = *publishRecord(trackingRecord(0));
    EXPECT_EQ(r.headCenter.x, r.headPosition.x);
    EXPECT_EQ(r.headCenter.y, r.headPosition.y);
    EXPECT_EQ(r.headCenter.z, r.headPosition.z);
    EXPECT_EQ(r.ceilingMode, 1);
    EXPECT_EQ(commandTexts(), std::vector<std::string>{"recenter please"});
    float offset = 0;
    // Taking the offset also clears it, so a decoder that asks again does not apply the same 0.75
    // twice.
    EXPECT_TRUE(context->TakeHeadingOffset(offset));
    EXPECT_EQ(offset, 0.75f);
    EXPECT_FALSE(context->TakeHeadingOffset(offset)) << "handed over once";
    EXPECT_EQ(logs.count("eSetHmdCenter: 0 0 0"), 1);
    EXPECT_NE(out.find("===eSetHmdCenter===\n"), std::string::npos) << out;
    EXPECT_NE(out.find("=Msg=eSetCellingMode===1\n"), std::string::npos) << out;

    context->SetHangCeiling(false);  // the decoder's flag before a 0x69 publication wins
    EXPECT_EQ(publishRecord(trackingRecord(0))->ceilingMode, 0);
}

TEST_F(ZmqContextTest, LibraryMessagesReachTheDealerPeer) {
    open();
    settleCustomMessages();  // the peer is connected both ways
    ASSERT_TRUE(context->SendNeedUpdateMask(0x5));
    auto message = receiveWithin(dealerPeer());
    ASSERT_TRUE(message);
    ASSERT_EQ(message->size(), 64u);
    // The same layout as messages from clients: the type in the first four bytes, here 201, and
    // the payload from offset 4, here the mask.
    EXPECT_EQ(frame::u32(message->data(), 0), 201u);
    EXPECT_EQ(frame::u32(message->data(), 4), 0x5u);

    ZmqMessage notice = customMessage(eHeadingOffset, {0.25f});
    // A byte beyond the float at 4 to 7, so the comparison below shows that the whole 64-byte
    // message is passed on unchanged.
    notice[8] = 1;
    ASSERT_TRUE(context->SendDeviceMessage(notice.data()));
    message = receiveWithin(dealerPeer());
    ASSERT_TRUE(message);
    EXPECT_EQ(std::vector<uint8_t>(message->begin(), message->end()),
              std::vector<uint8_t>(notice.begin(), notice.end()));

    context->StopZmqWork();
    EXPECT_FALSE(context->SendNeedUpdateMask(1)) << "nothing is queued while stopped";
}

TEST_F(ZmqContextTest, EveryRestartLeavesExactlyOneSetOfThreads) {
    zmq::socket_t warm(clients, zmq::socket_type::dealer);  // the clients' context threads start now
    const int before = processThreadCount();
    open();
    const int running = processThreadCount();
    EXPECT_GE(running, before + 3);
    for (int i = 0; i < 10; ++i) {
        context->StopZmqWork();
        // Polled, because a thread may still be counted for a moment after it was told to stop.
        EXPECT_TRUE(waitFor([&] { return processThreadCount() == running - 3; })) << "round " << i;
        context->StartZmqWork();
        context->StartZmqWork();  // a second start while running starts nothing
        // Checked at once and for equality: a second set of threads from the repeated start would
        // make the count three too high.
        EXPECT_EQ(processThreadCount(), running) << "round " << i;
    }
    sendRequest(routerRequest({{1, 1}}));
    EXPECT_TRUE(waitFor([&] { return context->hapticRequestCount() == 1; }));
    // The log line is counted before and after, since the return value Ok alone would not tell a
    // repeated set-up from one that was skipped.
    const int inits = logs.count("Init ZMQContext ==zmq_ctx_new() start==!");
    EXPECT_EQ(context->initZMQ(), ZmqInit::Ok);
    EXPECT_EQ(logs.count("Init ZMQContext ==zmq_ctx_new() start==!"), inits) << "a second init changes nothing";
}

// A listener that closes and reopens from inside its callback, and one that
// throws: the DEALER thread survives both, and one set of threads remains.
TEST_F(ZmqContextTest, ListenersThatRestartOrThrowFromTheirCallback) {
    // The callback runs on the DEALER thread, so StopZmqWork is called from a thread that it has
    // to end. That thread cannot wait for itself and must finish after the callback has returned.
    // A local struct has no access to the fixture's members, hence its own context pointer, which
    // is set before the listener is registered.
    struct Restarting final : IKeloKeyEvents {
        void OnCalibration() override {}
        void OnButtonPressed(int, unsigned) override {}
        void OnButtonRelease(int, unsigned) override {}
        void OnButtonDoubleClicked(int, unsigned) override {}
        void OnClientCommand(const char* text) override {
            if (std::string(text) == "throw") throw std::runtime_error("client fault");
            context->StopZmqWork();
            context->StartZmqWork();
            ++restarts;
        }
        ZMQContext* context = nullptr;
        // Atomic because the callbacks count on DEALER threads while the test polls it here.
        std::atomic<int> restarts{0};
    } listener;
    open();
    dealerPeer();
    routerClient();  // the clients' own context threads are counted too
    const int running = processThreadCount();
    listener.context = context.get();
    events.setKeyListener(&listener);
    // The throw stands between two restarts, so it hits a thread that a restart created, and the
    // last restart shows that this thread still handles messages. The throwing call leaves before
    // the counter, so three messages give two restarts.
    for (const char* t : {"restart", "throw", "restart"}) {
        ZmqMessage m = customMessage(eClientCommand);
        std::memcpy(m.data() + 4, t, std::strlen(t));
        sendCustom(m);
    }
    ASSERT_TRUE(waitFor([&] { return listener.restarts == 2; }));
    EXPECT_EQ(logs.count("OnClientCommand failed: client fault"), 1);
    EXPECT_TRUE(waitFor([&] { return processThreadCount() == running; })) << "the old DEALER threads ended";
    sendRequest(routerRequest({{2, 7}}));
    EXPECT_TRUE(waitFor([&] { return context->hapticRequestCount() == 1; }));
    // The listener is a local of this test, so it is unregistered before it goes out of scope.
    events.setKeyListener(nullptr);
}

TEST_F(ZmqContextTest, BindFailureUndoesEverythingAndALaterInitRetries) {
    ports = configureZmqPorts();
    // The port is taken after it was configured and before the init, so the PUB bind fails with
    // the address in use.
    RawTcpSocket holder = RawTcpSocket::listenOn(ports.pub);
    ASSERT_TRUE(holder.valid());
    EXPECT_EQ(context->initZMQ(), ZmqInit::BindFailed);
    EXPECT_FALSE(context->IsInitialized());
    EXPECT_EQ(logs.count("pub bind 10314 failed: -1,code: " + std::to_string(EADDRINUSE)), 1);
    // A failed PUB bind does not cut the attempt short: the other two sockets are still bound, and
    // closed again afterwards. Logs and file names use the fixed numbers 10314 to 10316, whatever
    // ports the test configured.
    EXPECT_EQ(logs.count("ZMQ_ROUTER bind 10315 success"), 1);
    EXPECT_EQ(logs.count("ZMQ_DEALER bind 10316 success"), 1);
    EXPECT_EQ(logs.count("init ZMQ Success"), 0);

    const auto files = diagnosticFiles(10314);
    ASSERT_EQ(files.size(), 1u);
    const std::string listing = fileText(files[0]);
    const std::string holderLine = "127.0.0.1:" + std::to_string(ports.pub);
    const size_t at = listing.find(holderLine);
    ASSERT_NE(at, std::string::npos) << listing;
    // Cuts out the holder's row, so that the state and the owner are looked for there and not in
    // some other socket's row.
    const std::string line = listing.substr(at, listing.find('\n', at) - at);
    EXPECT_NE(line.find("LISTENING"), std::string::npos) << line;
    // Where the system's table names no owner, the listing's own test says so.
    if (!ownerIsProcessZero(line)) {
        EXPECT_NE(line.find(std::to_string(platform::processId())), std::string::npos) << "the holder's process: " << line;
    }
    EXPECT_TRUE(diagnosticFiles(10315).empty());

    // Every socket was closed: the other two ports are free again.
    for (int port : {ports.router, ports.dealer})
        EXPECT_TRUE(RawTcpSocket::listenOn(port).valid()) << "port " << port;
    // With the port free, the same context can be initialised again, which shows that the failed
    // attempt left no half-open state behind.
    holder.close();
    EXPECT_EQ(context->initZMQ(), ZmqInit::Ok);
    context->StartZmqWork();
    EXPECT_TRUE(publishAndReceive(trackingRecord(2.0f)));
}

// Two processes that fail alike after their starts still name their files
// apart: the count is the machine's, not the process's.
TEST_F(ZmqContextTest, TheBindDiagnosticIsNamedByTheMillisecondsSinceBoot) {
    ports = configureZmqPorts();
    RawTcpSocket holder = RawTcpSocket::listenOn(ports.router);
    ASSERT_TRUE(holder.valid());
    // The two readings enclose the init, so the number in the file name must lie between them,
    // ends included.
    const int64_t before = millisecondsSinceBoot();
    EXPECT_EQ(context->initZMQ(), ZmqInit::BindFailed);
    const int64_t after = millisecondsSinceBoot();
    holder.close();
    const auto files = diagnosticFiles(10315);
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    const std::string prefix = "SocketPort10315_";
    ASSERT_EQ(name.substr(name.size() - 4), ".txt") << name;
    // Cuts the digits out between the prefix and the four characters of the extension:
    // SocketPort10315_123456.txt has 26 characters, and 26 - 16 - 4 leaves 6.
    const int64_t named = std::stoll(name.substr(prefix.size(), name.size() - prefix.size() - 4));
    EXPECT_GE(named, before) << name;
    EXPECT_LE(named, after) << name;
}

TEST_F(ZmqContextTest, MissingPortsFailEveryTimeUntilTheyAreSet) {
    // No ports are configured yet, so all three binds fail, and the second round shows that the
    // first one was not remembered as done.
    for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(context->initZMQ(), ZmqInit::BindFailed);
    // Tested for presence and not for a count of two: names differ by milliseconds, so two quick
    // attempts may write to the same file.
    for (int named : {10314, 10315, 10316}) EXPECT_FALSE(diagnosticFiles(named).empty()) << named;
    EXPECT_EQ(logs.count("pub bind 10314 failed: -1,code: "), 2);
    context->StartZmqWork();
    EXPECT_FALSE(context->IsRunning()) << "no threads without sockets";
    open();
    EXPECT_TRUE(context->IsRunning());
}

TEST_F(ZmqContextTest, SocketsServeLoopbackUnlessTheSettingSaysAllInterfaces) {
    open();
    // Once, and with the setting that serves remote clients.
    const std::string bound = "ZeroMQ sockets bound to 127.0.0.1: PUB " + std::to_string(ports.pub) + ", ROUTER " +
                              std::to_string(ports.router) + ", DEALER " + std::to_string(ports.dealer) +
                              " (\"sZmqBindAddress\": \"*\" serves all interfaces)";
    EXPECT_EQ(logs.count(bound), 1) << "\n" << testing::PrintToString(logs.lines());
    EXPECT_NE(tcpSocketListing().find("127.0.0.1:" + std::to_string(ports.pub)), std::string::npos);
    EXPECT_EQ(tcpSocketListing().find("0.0.0.0:" + std::to_string(ports.pub)), std::string::npos);

    // Set after the first context has bound its sockets, so it applies to the context initialised
    // below.
    KeloConfig::instance().setValue(configkey::kZmqBindAddress, "*");
    ZMQContext everywhere(events, commands);
    // New ports, because the first context still holds its own, and set before the init that reads
    // them.
    ZmqPorts other = configureZmqPorts();
    ASSERT_EQ(everywhere.initZMQ(), ZmqInit::Ok);
    EXPECT_NE(tcpSocketListing().find("0.0.0.0:" + std::to_string(other.pub)), std::string::npos);
    EXPECT_NE(tcpSocketListing().find("0.0.0.0:" + std::to_string(other.dealer)), std::string::npos);
}

}  // namespace kelo::test
