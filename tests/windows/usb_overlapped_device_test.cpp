// The overlapped reads and writes of the Windows HID backend over a named
// pipe in message mode, which keeps each report whole as the HID class
// driver does: a read that times out stays pending and its report comes with
// the next call, reports lose their report id 0, short writes are padded to
// the report size, a vanished peer fails the read with the system's code.
// Windows only (transport/win32).
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "transport/win32/overlapped_hid_device.h"

namespace kelo::test {
namespace {

// The receiver's report: report id and 64 data bytes.
constexpr DWORD kReportSize = 65;

class UsbOverlappedDevice : public ::testing::Test {
protected:
    void SetUp() override {
        m_Path = L"\\\\.\\pipe\\kelo-hid-test-" + std::to_wstring(::GetCurrentProcessId());
        m_Server = ::CreateNamedPipeW(m_Path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                      1, 4096, 4096, 0, nullptr);
        ASSERT_NE(m_Server, INVALID_HANDLE_VALUE) << ::GetLastError();
        DWORD error = 0;
        device = OverlappedHidDevice::open(m_Path, 7, error);
        ASSERT_NE(device, nullptr) << error;
        ASSERT_FALSE(::ConnectNamedPipe(m_Server, nullptr));
        ASSERT_EQ(::GetLastError(), DWORD(ERROR_PIPE_CONNECTED));
    }
    void TearDown() override {
        if (device) device->close();
        if (m_Server != INVALID_HANDLE_VALUE) ::CloseHandle(m_Server);
    }

    void send(const std::vector<uint8_t>& report) {
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(m_Server, report.data(), DWORD(report.size()), &written, nullptr));
        ASSERT_EQ(written, report.size());
    }
    std::vector<uint8_t> receive() {
        std::vector<uint8_t> report(4096);
        DWORD read = 0;
        EXPECT_TRUE(::ReadFile(m_Server, report.data(), DWORD(report.size()), &read, nullptr));
        report.resize(read);
        return report;
    }
    void hangUp() {
        ::CloseHandle(m_Server);
        m_Server = INVALID_HANDLE_VALUE;
    }

    std::unique_ptr<OverlappedHidDevice> device;

private:
    std::wstring m_Path;
    HANDLE m_Server = INVALID_HANDLE_VALUE;
};

std::vector<uint8_t> report(uint8_t id, uint8_t first) {
    std::vector<uint8_t> bytes(kReportSize);
    bytes[0] = id;
    for (size_t i = 1; i < bytes.size(); ++i) bytes[i] = uint8_t(first + i - 1);
    return bytes;
}

TEST_F(UsbOverlappedDevice, AReadThatTimesOutStaysPendingAndTheReportComesWithTheNextCall) {
    std::array<uint8_t, 64> data{};
    EXPECT_EQ(device->readTimeout(data.data(), data.size(), 10), 0);
    EXPECT_EQ(device->readTimeout(data.data(), data.size(), 10), 0);
    send(report(0, 0x21));
    ASSERT_EQ(device->readTimeout(data.data(), data.size(), 5000), 64);
    const std::vector<uint8_t> sent = report(0, 0x21);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), sent.begin() + 1)) << "the data bytes, without the report id";
    // The next report is read afresh.
    send(report(0, 0x40));
    ASSERT_EQ(device->readTimeout(data.data(), data.size(), 5000), 64);
    EXPECT_EQ(data[0], 0x40);
}

TEST_F(UsbOverlappedDevice, ANumberedReportKeepsItsIdWithinTheCallersLength) {
    std::array<uint8_t, 64> data{};
    send(report(0x05, 0x01));
    ASSERT_EQ(device->readTimeout(data.data(), data.size(), 5000), 64);
    EXPECT_EQ(data[0], 0x05);
    EXPECT_EQ(data[1], 0x01);
    EXPECT_EQ(data[63], 0x3F);
}

TEST_F(UsbOverlappedDevice, AShortWriteIsPaddedToTheReportSize) {
    const uint8_t command[] = {0x00, 0xA1, 0xB2, 0xC3};
    EXPECT_EQ(device->write(command, sizeof command), int(sizeof command));
    std::vector<uint8_t> expected(kReportSize, 0);
    std::copy(std::begin(command), std::end(command), expected.begin());
    EXPECT_EQ(receive(), expected);
    // A second write waits for the first before it reuses the buffer.
    const std::vector<uint8_t> full = report(0, 0x10);
    EXPECT_EQ(device->write(full.data(), full.size()), int(kReportSize));
    EXPECT_EQ(receive(), full);
}

TEST_F(UsbOverlappedDevice, APeerThatGoesFailsThePendingReadWithTheSystemsCode) {
    std::array<uint8_t, 64> data{};
    EXPECT_EQ(device->readTimeout(data.data(), data.size(), 10), 0);
    hangUp();
    EXPECT_EQ(device->readTimeout(data.data(), data.size(), 5000), -1);
    EXPECT_EQ(device->lastError(), ERROR_BROKEN_PIPE);
}

TEST_F(UsbOverlappedDevice, ClosingEndsAPendingReadAndEveryCallAfterFails) {
    std::array<uint8_t, 64> data{};
    EXPECT_EQ(device->readTimeout(data.data(), data.size(), 10), 0);
    device->close();
    device->close();
    EXPECT_EQ(device->readTimeout(data.data(), data.size(), 10), -1);
    EXPECT_EQ(device->write(data.data(), data.size()), -1);
}

}  // namespace
}  // namespace kelo::test
