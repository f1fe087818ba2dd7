#pragma once
// A USB manager over the fake HID backend; on teardown the manager is destroyed
// and the fake must have seen no misuse and no device left open.
#include <gtest/gtest.h>

#include <memory>

#include "support/fake_hid_backend.h"
#include "transport/win_hid_usb.h"

namespace kelo::test {

constexpr uint16_t kVid = 0x28E9;
constexpr uint16_t kPid = 0x5750;

class UsbManagerTest : public ::testing::Test {
protected:
    void TearDown() override {
        usb.reset();
        EXPECT_EQ(backend->violations(), 0);
        EXPECT_EQ(backend->openDevicesTotal(), 0);
        EXPECT_EQ(listener.overlaps(), 0);
    }

    bool waitConnects(int n) {
        return waitUntil([&] { return listener.connects() >= n && usb->GetReadThreadCount() > 0; });
    }
    bool waitReports(size_t n) {
        return waitUntil([&] { return listener.reportCount() >= n; });
    }
    bool waitQuiet() {
        return waitUntil([&] { return usb->GetReadThreadCount() == 0; });
    }

    std::shared_ptr<FakeHidBackend> backend = std::make_shared<FakeHidBackend>();
    RecordingUsbListener listener;
    std::unique_ptr<WinHidUsb> usb = std::make_unique<WinHidUsb>(backend);
};

}  // namespace kelo::test
