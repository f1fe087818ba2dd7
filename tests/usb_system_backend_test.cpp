// The system's HID backend on the machine the tests run on (hidapi over
// hidraw on Linux, SetupAPI and the HID class driver on Windows, Wine's
// virtual mouse and keyboard under Wine): it lists what is there without
// failing, none of it is the kit's receiver, and the manager over it searches
// and stops without a connection.
#include <gtest/gtest.h>

#include <atomic>

#include "support/fake_hid_backend.h"
#include "transport/hid_backend.h"
#include "transport/win_hid_usb.h"

namespace kelo::test {
namespace {

constexpr const char* kReceiverPresent = "a receiver of the kit is plugged in: this test runs without one";

TEST(UsbSystemBackend, ListsTheInterfacesThereAndNoneIsTheKits) {
    auto backend = makeSystemHidBackend();
    for (int round = 0; round < 2; ++round) {
        for (const HidInterfaceInfo& info : backend->enumerate()) {
            EXPECT_FALSE(info.path.empty());
            EXPECT_FALSE(WinHidUsb::IsAcceptedDevice(info.vid, info.pid))
                << std::hex << info.vid << ":" << info.pid << " at " << info.path << ": " << kReceiverPresent;
        }
    }
}

// What opens is read with a short time-out and closed; a closed interface
// refuses every call after.
TEST(UsbSystemBackend, AnInterfaceThatOpensReadsWithATimeOutAndClosesForGood) {
    auto backend = makeSystemHidBackend();
    int opened = 0;
    for (const HidInterfaceInfo& info : backend->enumerate()) {
        std::unique_ptr<IHidDevice> device = backend->open(info.path);
        if (!device) continue;
        ++opened;
        uint8_t report[64] = {};
        EXPECT_GE(device->readTimeout(report, sizeof report, 10), 0) << info.path;
        device->close();
        device->close();
        EXPECT_EQ(device->readTimeout(report, sizeof report, 10), -1) << info.path;
        EXPECT_EQ(device->write(report, sizeof report), -1) << info.path;
    }
    if (opened == 0) GTEST_SKIP() << "no HID interface this process may open";
}

TEST(UsbSystemBackend, APathWithNoInterfaceIsRefusedWithTheSystemsReason) {
    auto backend = makeSystemHidBackend();
    const std::string missing = "/kelo-no-such-folder/hidraw-kelo";
    EXPECT_EQ(backend->open(missing), nullptr);
    EXPECT_FALSE(backend->openFailure(missing).empty());
    EXPECT_EQ(backend->open(""), nullptr);
}

// The system's backend with its enumerations counted.
class CountingBackend final : public IHidBackend {
public:
    std::vector<HidInterfaceInfo> enumerate() override {
        std::vector<HidInterfaceInfo> list = m_System->enumerate();
        ++m_Enumerations;
        return list;
    }
    std::unique_ptr<IHidDevice> open(const std::string& path) override { return m_System->open(path); }
    std::string openFailure(const std::string& path) override { return m_System->openFailure(path); }
    std::unique_ptr<IHidChangeMonitor> watchChanges() override { return m_System->watchChanges(); }
    int enumerations() const { return m_Enumerations.load(); }

private:
    std::shared_ptr<IHidBackend> m_System = makeSystemHidBackend();
    std::atomic<int> m_Enumerations{0};
};

TEST(UsbSystemBackend, TheManagerSearchesAndStopsWithoutAConnection) {
    auto backend = std::make_shared<CountingBackend>();
    RecordingUsbListener listener;
    {
        WinHidUsb usb(backend);
        ASSERT_TRUE(usb.StartUsbWork(&listener));
        ASSERT_TRUE(waitUntil([&] { return backend->enumerations() >= 1; }));
        usb.DisableUsbWork();
    }
    // The monitor thread has ended: what it reported is all there is.
    EXPECT_EQ(listener.connects(), 0) << kReceiverPresent;
    EXPECT_EQ(listener.disconnects(), 0);
}

}  // namespace
}  // namespace kelo::test
