// Which interfaces the USB manager opens, reads and writes, and the bytes that
// cross it in both directions.
#include <gtest/gtest.h>

#include <numeric>
#include <regex>

#include <gmock/gmock.h>

#include "support/log_capture.h"
#include "support/usb_fixture.h"

namespace kelo::test {
namespace {

// Builds what the backend should record for a full write: 64 data bytes become 65, with data[0] at
// index 1.
std::vector<uint8_t> expectedWire(const UsbReport& data) {
    std::vector<uint8_t> wire(data.size() + 1, 0x00);  // report id 0 first
    std::copy(data.begin(), data.end(), wire.begin() + 1);
    return wire;
}

// Holds 1 to 64 in order, so a shifted, dropped or repeated byte changes the comparison, which a
// constant fill would hide.
UsbReport countingReport() {
    UsbReport r;
    std::iota(r.begin(), r.end(), uint8_t{1});
    return r;
}

// A listed vendor goes with any listed product: 0x0483 is accepted with 0x028A and 0x28E9 with
// 0x5750. One unlisted half is enough to refuse the pair, as 0x1234:0x0301 and 0x28E9:0x1234 show.
TEST(UsbAcceptedIds, VendorAndProductAreCheckedIndependently) {
    struct Case {
        uint16_t vid, pid;
        bool accepted;
    };
    const Case cases[] = {
        {0x28E9, 0x028A, true},  {0x28E9, 0x0301, true},  {0x28E9, 0x0302, true}, {0x28E9, 0x0303, true},
        {0x28E9, 0x5750, true},  {0x0483, 0x028A, true},  {0x0483, 0x5750, true}, {0x0483, 0x0303, true},
        {0x1234, 0x0301, false}, {0x28E9, 0x1234, false}, {0x0483, 0x0000, false}, {0x0000, 0x0000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WinHidUsb::IsAcceptedDevice(c.vid, c.pid), c.accepted) << std::hex << c.vid << ":" << c.pid;
}

TEST_F(UsbManagerTest, CompositeDeviceReadsBothInterfacesAndWritesToMi01) {
    // Plug order decides key order; the write interface must be found by its tag either way.
    for (bool mi01First : {false, true}) {
        SCOPED_TRACE(mi01First);
        // Each round gets its own backend, manager and listener, so connection counts and recorded
        // writes start from zero.
        backend = std::make_shared<FakeHidBackend>();
        usb = std::make_unique<WinHidUsb>(backend);
        RecordingUsbListener local;
        std::string mi00, mi01;
        if (mi01First) {
            mi01 = backend->plug(kVid, kPid, 1);
            mi00 = backend->plug(kVid, kPid, 0);
        } else {
            mi00 = backend->plug(kVid, kPid, 0);
            mi01 = backend->plug(kVid, kPid, 1);
        }
        ASSERT_TRUE(usb->StartUsbWork(&local));
        // The connection event alone does not show that both interfaces are being read, so the
        // reader count is awaited too.
        ASSERT_TRUE(waitUntil([&] { return local.connects() == 1 && usb->GetReadThreadCount() == 2; }));
        EXPECT_EQ(local.events()[0].vid, kVid);
        EXPECT_EQ(local.events()[0].pid, kPid);
        EXPECT_EQ(usb->GetUsbIds().vid, kVid);
        EXPECT_EQ(usb->GetUsbIds().pid, kPid);
        EXPECT_TRUE(usb->IsUsbConnected());

        backend->pushReport(mi00, makeReport(0x11));
        backend->pushReport(mi01, makeReport(0x22));
        ASSERT_TRUE(waitUntil([&] { return local.reportCount() == 2; }));

        const UsbReport command = countingReport();
        ASSERT_TRUE(usb->WriteData(command.data(), 64));
        // Reports came in from both interfaces, yet the command may appear on mi_01 only.
        EXPECT_TRUE(backend->writes(mi00).empty());
        ASSERT_EQ(backend->writes(mi01).size(), 1u);
        EXPECT_EQ(backend->writes(mi01)[0], expectedWire(command));
        // Destroys the manager while the listener it was given, a local of this round, still
        // exists, and before the backend's violations are counted.
        usb.reset();
        EXPECT_EQ(backend->violations(), 0);
    }
}

// With a single interface there is no choice to make, so it takes the writes even though none of
// -1, 0 and 3 is the number 1 that is looked for among several.
TEST_F(UsbManagerTest, SingleInterfaceIsReadAndWrittenWhateverItsNumber) {
    for (int interfaceNumber : {-1, 0, 3}) {
        SCOPED_TRACE(interfaceNumber);
        backend = std::make_shared<FakeHidBackend>();
        usb = std::make_unique<WinHidUsb>(backend);
        RecordingUsbListener local;
        std::string path = backend->plug(0x0483, 0x0301, interfaceNumber);
        usb->StartUsbWork(&local);
        ASSERT_TRUE(waitUntil([&] { return local.connects() == 1; }));
        backend->pushReport(path, makeReport(0x42));
        ASSERT_TRUE(waitUntil([&] { return local.reportCount() == 1; }));
        const UsbReport command = makeReport(0xA1, 0x07);
        EXPECT_TRUE(usb->WriteData(command.data(), 64));
        EXPECT_EQ(backend->writes(path), std::vector<std::vector<uint8_t>>{expectedWire(command)});
        // The manager has to go before the local listener leaves scope at the end of the round.
        usb.reset();
    }
}

// The backend lists the same path three times. Opening it per listing would start several readers
// on one node and could deliver a report more than once.
TEST_F(UsbManagerTest, ANodeListedForSeveralCollectionsIsOpenedOnce) {
    std::string path = backend->plug(kVid, kPid, 1);
    backend->setCollections(path, 3);
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitUntil([&] { return listener.connects() == 1; }));
    EXPECT_EQ(backend->openDevices(path), 1);
    backend->pushReport(path, makeReport(0x42));
    ASSERT_TRUE(waitUntil([&] { return listener.reportCount() == 1; }));
    // The first copy has already arrived; this pause gives a duplicate time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(listener.reportCount(), 1u) << "each report once";
}

// Interfaces 0 and 2 are both read, but neither is mi_01, so no new write key is chosen and the
// one from the unplugged device stays. Writes must then fail instead of falling back to one of the
// open interfaces.
TEST_F(UsbManagerTest, SeveralInterfacesWithoutMi01AreReadButKeepTheEarlierWriteKey) {
    // First a single-interface device sets the write key.
    std::string single = backend->plug(kVid, kPid, 0);
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitConnects(1));
    const intptr_t earlierKey = usb->GetWriteKey();
    // Makes sure a real key was set; otherwise the later equality could hold between two invalid
    // values.
    ASSERT_NE(earlierKey, kInvalidHidHandle);

    backend->unplug(single);
    ASSERT_TRUE(waitUntil([&] { return listener.disconnects() == 1; }));
    std::string mi00 = backend->plug(kVid, kPid, 0);
    std::string mi02 = backend->plug(kVid, kPid, 2);
    ASSERT_TRUE(waitConnects(2));
    ASSERT_TRUE(waitUntil([&] { return usb->GetReadThreadCount() == 2; }));
    EXPECT_EQ(usb->GetWriteKey(), earlierKey);

    backend->pushReport(mi00, makeReport(1));
    backend->pushReport(mi02, makeReport(2));
    ASSERT_TRUE(waitReports(2));
    // The kept key names no open interface: nothing is written.
    const UsbReport command = makeReport(0xA1);
    EXPECT_FALSE(usb->WriteData(command.data(), 64));
    EXPECT_TRUE(backend->writes(mi00).empty());
    EXPECT_TRUE(backend->writes(mi02).empty());
}

TEST_F(UsbManagerTest, ReportsReachTheListenerAsTheirSixtyFourDataBytes) {
    std::string path = backend->plug(kVid, kPid, 0);
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitConnects(1));

    UsbReport full;
    full.fill(0xAA);
    // First and last byte differ from the 0xAA fill, so a report that kept its id byte or lost its
    // end would not compare equal.
    full[0] = 0x31;
    full[63] = 0xEE;
    backend->pushReport(path, full);
    backend->pushReport(path, makeReport(0x00, 0x77));  // first data byte 0: not delivered
    backend->pushReport(path, UsbReport{0x32, 0x01, 0x02}, 3);  // a short read
    ASSERT_TRUE(waitReports(2));
    // Neither the report starting with 0 nor the short read counts as a read error: the port is
    // still open afterwards.
    ASSERT_TRUE(waitUntil([&] { return backend->openDevices(path) == 1; }));

    auto got = listener.reports();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], full);
    // Bytes a short report does not carry read as zero, not as the previous report's.
    UsbReport shortExpected{};
    // The reports pushed before this one carry 0xAA and 0x77 fills, so leftover bytes would show
    // up after index 2.
    shortExpected[0] = 0x32;
    shortExpected[1] = 0x01;
    shortExpected[2] = 0x02;
    EXPECT_EQ(got[1], shortExpected);
}

// Four devices are plugged and only the last one ends up open. The ids are checked before opening,
// so the first two see no open call at all, while the locked one is accepted but fails to open.
TEST_F(UsbManagerTest, ForeignAndUnopenableInterfacesAreSkipped) {
    std::string foreign = backend->plug(0x046D, 0x0301, 0);
    std::string wrongProduct = backend->plug(kVid, 0x1111, 0);
    std::string locked = backend->plug(kVid, kPid, 0);
    backend->setOpenFails(locked, true);
    std::string good = backend->plug(0x0483, 0x0302, 1);
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitConnects(1));
    EXPECT_EQ(backend->opens(foreign), 0);
    EXPECT_EQ(backend->opens(wrongProduct), 0);
    EXPECT_EQ(usb->GetInterfaceCount(), 1u);
    EXPECT_EQ(listener.events()[0].vid, 0x0483);
    EXPECT_EQ(listener.events()[0].pid, 0x0302);
}

TEST_F(UsbManagerTest, AnAcceptedReceiverThatCannotBeOpenedIsReportedOnce) {
    LogCapture logs;
    std::string locked = backend->plug(kVid, kPid, 0);
    backend->setOpenFails(locked, true);
    usb->StartUsbWork(&listener);
    // Waiting for the third enumeration lets the locked device come up in more than one search, so
    // a message repeated per search would be counted.
    ASSERT_TRUE(waitUntil([&] { return backend->enumerations() >= 3; }));
    EXPECT_EQ(logs.count("cannot be opened"), 1) << "once, not on every search";
    EXPECT_EQ(logs.count(locked), 1);
    EXPECT_EQ(logs.count("udev"), 1);
    EXPECT_EQ(listener.connects(), 0);
}

// An unaccepted device does not end the search: the manager keeps enumerating, at least three
// times here, and stays silent towards the listener.
TEST_F(UsbManagerTest, NothingAcceptedMeansNoEventAndRepeatedSearches) {
    backend->plug(0x046D, 0xC077, 0);
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitUntil([&] { return backend->enumerations() >= 3; }));
    EXPECT_EQ(listener.connects(), 0);
    EXPECT_FALSE(usb->IsUsbConnected());
}

TEST_F(UsbManagerTest, WriteDataRefusesWhatDoesNotFitOrHasNowhereToGo) {
    const UsbReport command = makeReport(0xA1);
    // USB work has not been started yet, so there is no interface to write to.
    EXPECT_FALSE(usb->WriteData(command.data(), 64));  // nothing connected

    std::string path = backend->plug(kVid, kPid, 0);
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitConnects(1));
    // 80 bytes exceed the 64 data bytes of a report; the write is refused whole, not cut to fit.
    uint8_t tooLong[80] = {1};
    EXPECT_FALSE(usb->WriteData(tooLong, sizeof tooLong));
    EXPECT_FALSE(usb->WriteData(nullptr, 64));
    EXPECT_FALSE(usb->WriteData(command.data(), -1));
    // None of the refused calls may have sent anything, not even a partial report.
    EXPECT_TRUE(backend->writes(path).empty());

    // Shorter data is padded with zeros, never with an earlier command's bytes.
    ASSERT_TRUE(usb->WriteData(command.data(), 64));
    const uint8_t shortCommand[3] = {0xB2, 0x01, 0x02};
    ASSERT_TRUE(usb->WriteData(shortCommand, 3));
    std::vector<uint8_t> expected(65, 0);
    expected[1] = 0xB2;
    expected[2] = 0x01;
    expected[3] = 0x02;
    // Index 1 is the short command: id 0, then B2 01 02 at 1 to 3, then 61 zeros to fill 65 bytes.
    ASSERT_EQ(backend->writes(path).size(), 2u);
    EXPECT_EQ(backend->writes(path)[1], expected);
}

}  // namespace
}  // namespace kelo::test

namespace kelo::test {
namespace {

// std::regex, not gtest's expressions: those are POSIX ones on Linux but a
// subset without brackets or counts on Windows.
MATCHER_P(ContainsLine, pattern, "contains a line matching \"" + std::string(pattern) + "\"") {
    // Searches anywhere in the text, so a pattern needs its own \n to pin the end of a line.
    return std::regex_search(arg, std::regex(pattern));
}

TEST_F(UsbManagerTest, TheManagersLinesOnTheLogAndStandardOutput) {
    LogCapture logs;
    // Capturing has to start before StartUsbWork, as the lines about added interfaces are printed
    // while connecting.
    testing::internal::CaptureStdout();
    std::string mi0 = backend->plug(kVid, 0x0303, 0);
    std::string mi1 = backend->plug(kVid, 0x0303, 1);
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitConnects(1));
    // A report whose first byte is 0 is not delivered; its only trace is the log line awaited
    // next.
    backend->pushReport(mi0, makeReport(0x00));
    ASSERT_TRUE(waitUntil([&] { return logs.contains("ReadProtAsync eNoNewData"); }));
    usb->DisableUsbWork();
    // The readers print their closing lines as they end, so the output is collected only once the
    // manager is quiet.
    ASSERT_TRUE(waitQuiet());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(logs.contains("enable usb work"));
    EXPECT_TRUE(logs.contains("disable usb work"));
    EXPECT_TRUE(logs.contains("disable usb work over interface size: 2"));
    EXPECT_THAT(out, ContainsLine("Add Interface VID:28E9 DevPID:0303 Handle:[0-9A-F]{8}\n"));
    EXPECT_THAT(out, ContainsLine("Write Handle is [0-9A-F]{8}\n"));
    EXPECT_THAT(out, ContainsLine("QuitReadWork [0-9]+\n"));
    EXPECT_THAT(out, testing::HasSubstr("ReadDataWork End Thread \n"));
    EXPECT_EQ(listener.disconnects(), 0) << "a disable sends no disconnection";
}

TEST_F(UsbManagerTest, AReadErrorIsLoggedWithItsCode) {
    LogCapture logs;
    std::string path = backend->plug(kVid, kPid, 1);
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitConnects(1));
    backend->failReads(path);
    ASSERT_TRUE(waitUntil([&] { return listener.disconnects() == 1; }));
    // Only the text before the error code is matched, so the test does not depend on the code's
    // value.
    EXPECT_TRUE(logs.contains("ReadProtAsync LastError: "));
}

}  // namespace
}  // namespace kelo::test
