// The hidraw backend on this machine: it must cope with no HID device at all.
#include <gtest/gtest.h>

#include <thread>

#include "support/fake_hid_backend.h"
#include "transport/posix/hidapi_backend.h"
#include "transport/win_hid_usb.h"

namespace kelo::test {
namespace {

TEST(UsbHidapiBackend, EnumeratesAndRefusesMissingPathsWithoutADevice) {
    auto backend = makeHidapiBackend();
    for (int i = 0; i < 2; ++i) {
        for (const auto& info : backend->enumerate()) {
            EXPECT_FALSE(info.path.empty());
        }
    }
    EXPECT_EQ(backend->open("/dev/hidraw-does-not-exist"), nullptr);
    EXPECT_EQ(backend->open(""), nullptr);
}

TEST(UsbHidapiBackend, ManagerSearchesAndStopsCleanly) {
    auto backend = makeHidapiBackend();
    RecordingUsbListener listener;
    {
        WinHidUsb usb(backend);
        EXPECT_TRUE(usb.StartUsbWork(&listener));
        // Long enough for at least one search on a loaded machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * WinHidUsb::kSearchDelayMs));
        usb.DisableUsbWork();
    }
    bool anyAccepted = false;
    for (const auto& info : backend->enumerate()) anyAccepted |= WinHidUsb::IsAcceptedDevice(info.vid, info.pid);
    if (!anyAccepted) {
        EXPECT_EQ(listener.connects(), 0);
    }
}

}  // namespace
}  // namespace kelo::test
