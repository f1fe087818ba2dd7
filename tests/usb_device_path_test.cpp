// The interface tag of a Windows device-interface path, and the interface
// number the Windows backend hands the manager for it: the manager writes to
// the interface whose path says mi_01, and to no other.
#include <gtest/gtest.h>

#include "transport/hid_dev_port.h"
#include "transport/hid_device_path.h"

namespace kelo::test {
namespace {

struct PathCase {
    const char* what;
    const char* path;
    const char* tag;
    int interfaceNumber;
};

TEST(UsbDevicePath, TheTextAfterTheProductIdNamesTheInterface) {
    const PathCase cases[] = {
        {"composite, the write interface", R"(\\?\hid#vid_28e9&pid_028a&mi_01#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         "mi_01", 1},
        {"composite, the other interface", R"(\\?\hid#vid_0483&pid_5750&mi_00#7&2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         "mi_00", 0},
        {"one interface: the instance follows", R"(\\?\hid#vid_28e9&pid_0301#6&2d3e4f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         "2d3e4f&0&0000", -1},
        {"a collection of the interface", R"(\\?\hid#vid_28e9&pid_028a&mi_01&col02#8&3c4d5e&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         "mi_01&col02", -1},
        {"Wine's virtual mouse", R"(\\?\hid#vid_845e&pid_0001#0&0000&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         "0000&0&0", -1},
        {"upper case: no pid_ field", R"(\\?\HID#VID_28E9&PID_028A&MI_01#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})", "",
         -1},
        {"no '#' after the tag", R"(\\?\hid#vid_28e9&pid_028a&mi_01)", "", -1},
        {"no '&' after the product id", R"(\\?\hid#vid_28e9&pid_028a#{4d1e55b2-f16f-11cf-88cb-001111000030})", "", -1},
        {"a hidraw node", "/dev/hidraw0", "", -1},
        {"empty", "", "", -1},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(interfaceTagOfDevicePath(c.path), c.tag) << c.what;
        EXPECT_EQ(interfaceNumberOfTag(interfaceTagOfDevicePath(c.path)), c.interfaceNumber) << c.what;
        // The manager's tag for the number is the path's own.
        if (c.interfaceNumber >= 0) {
            EXPECT_EQ(HIDDevPort::interfaceTagFor(c.interfaceNumber), c.tag) << c.what;
        }
    }
}

TEST(UsbDevicePath, OnlyMiAndTwoDigitsIsAnInterfaceNumber) {
    const std::pair<const char*, int> cases[] = {
        {"mi_01", 1}, {"mi_00", 0}, {"mi_15", 15}, {"mi_1", -1}, {"mi_012", -1}, {"mi_0a", -1},
        {"MI_01", -1}, {"mi-01", -1}, {"xmi_01", -1}, {"", -1},
    };
    for (const auto& [tag, number] : cases) EXPECT_EQ(interfaceNumberOfTag(tag), number) << tag;
}

}  // namespace
}  // namespace kelo::test
