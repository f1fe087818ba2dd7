// Adapter descriptions and their outputs from a laid-out DRM sysfs tree and
// PCI id database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "display/drm_adapters.h"
#include "display/pci_ids.h"
#include "kelo/kelo_display.h"
#include "support/isolation.h"

namespace {
using namespace kelo::display;
namespace fs = std::filesystem;

// The tab depth carries the meaning: none for a vendor, one for a device, two for a subsystem. The
// subsystem line under 2206 repeats the number 1467 of a real device, and the "C 03" section has
// lines shaped like devices, so a parser that ignores depth or section picks wrong names.
constexpr const char* kPciIds =
    "# a few entries of the PCI id list\n"
    "#\tin its layout\n"
    "10de  NVIDIA Corporation\n"
    "\t1467  GP100GL [Tesla P100]\n"
    "\t2206  GA102 [GeForce RTX 3080]\n"
    "\t\t10de 1467  GA102 [GeForce RTX 3080 Founders Edition]\n"
    "8086  Intel Corporation\n"
    "\t9a49  TigerLake-LP GT2 [Iris Xe Graphics]\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

// Makes the parent folders first, as an ofstream does not create them and would fail without a
// word.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Lays out a small sysfs tree under the isolated root for each test and hands that root to
// DrmAdapters in place of /sys, so the results do not depend on the machine's own cards.
class DrmTree : public testing::Test {
protected:
    void SetUp() override {
        write(ids, kPciIds);
        card("card0", "0x8086", "0x9a49", {{"eDP-1", "connected"}, {"DP-1", "disconnected"}});
        // The same ids as card2, so both get one description, but only card2 has a connected
        // output. The lookup by description depends on this pair.
        card("card1", "0x10de", "0x2206", {{"DP-1", "disconnected"}, {"HDMI-A-1", "unknown"}});
        card("card2", "0x10de", "0x2206", {{"DP-2", "connected"}});
        // The number 10 tells numeric order from text order, and the vendor 1234 is not in the
        // database.
        card("card10", "0x1234", "0x0001", {{"Virtual-1", "connected"}});
        write(drm / "card0-eDP-1" / "status", "connected\n");  // the connectors are listed here too
        // A device folder without id files, under a name that is not "card" and a number; it must
        // not be listed.
        fs::create_directories(drm / "renderD128" / "device");
        write(drm / "version", "drm 1.1.0 20060810\n");
        fs::create_directories(drm / "card3");  // no PCI ids: not a PCI card
    }
    // Values end in a newline as in sysfs, and connector folders carry the card's name in front.
    // The tests expect "eDP-1" from "card0-eDP-1/status", so the reader has to drop both.
    void card(const std::string& name, const char* vendor, const char* device,
              std::vector<std::pair<std::string, std::string>> connectors) {
        write(drm / name / "device" / "vendor", std::string(vendor) + "\n");
        write(drm / name / "device" / "device", std::string(device) + "\n");
        for (const auto& [connector, status] : connectors)
            write(drm / name / (name + "-" + connector) / "status", status + "\n");
    }
    std::vector<DrmAdapter> adapters() const { return DrmAdapters(root, PciIdDatabase({ids})).list(); }

    // Members are initialized in the order they are declared, so root has to stay above drm, which
    // is built from it.
    const fs::path root = fs::path(kelo::test::isolatedRoot()) / "sys";
    const fs::path drm = root / "class" / "drm";
    const std::string ids = kelo::test::isolatedRoot() + "/pci.ids";
};

TEST_F(DrmTree, ListsThePciCardsInNumberOrderWithTheirConnectors) {
    std::vector<DrmAdapter> list = adapters();
    // card0, card1, card2 and card10. The connector folder, renderD128, the version file and card3
    // are left out.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].card, "card0");
    EXPECT_EQ(list[0].description, "Intel Corporation TigerLake-LP GT2 [Iris Xe Graphics]");
    // eDP-1 was planted first, yet DP-1 is expected first: the names come back sorted, with
    // capitals before small letters.
    EXPECT_EQ(list[0].connectors, (std::vector<std::string>{"DP-1", "eDP-1"}));
    EXPECT_EQ(list[0].connected, (std::vector<std::string>{"eDP-1"}));
    EXPECT_EQ(list[1].description, "NVIDIA Corporation GA102 [GeForce RTX 3080]");
    EXPECT_TRUE(list[1].connected.empty()) << "\"unknown\" is not connected";
    EXPECT_EQ(list[2].card, "card2");
    // Sorting the names as text would put card10 between card1 and card2.
    EXPECT_EQ(list[3].card, "card10");
    EXPECT_EQ(list[3].description, "Vendor 1234 Device 0001");
}

TEST_F(DrmTree, TheFirstCardWithExactlyThatDescriptionDecides) {
    struct Case {
        const char* description;
        bool hasOutput;
        const char* why;
    };
    const std::vector<DrmAdapter> list = adapters();
    // card1 and card2 share one description, and the answer is false because card1 comes first and
    // has no connected output. A search for any matching card with an output would say true.
    for (const Case& c : {
             Case{"Intel Corporation TigerLake-LP GT2 [Iris Xe Graphics]", true, "a connected output"},
             Case{"NVIDIA Corporation GA102 [GeForce RTX 3080]", false, "card1 has none; card2 is not asked"},
             Case{"nvidia corporation ga102 [geforce rtx 3080]", false, "letter case counts"},
             Case{"Intel Corporation", false, "the whole text must match"},
             Case{"Vendor 1234 Device 0001", true, "ids the database lacks"},
             Case{"", false, "no adapter has an empty description"},
             Case{"AMD Radeon", false, "no such adapter"},
         })
        EXPECT_EQ(adapterHasOutput(list, c.description), c.hasOutput) << c.description << ": " << c.why;
    // A null description is answered with false, like an unknown one.
    EXPECT_FALSE(adapterHasOutput(list, nullptr));
}

TEST_F(DrmTree, NoDrmFolderMeansNoAdapters) {
    EXPECT_TRUE(DrmAdapters(kelo::test::isolatedRoot() + "/nothing", PciIdDatabase({ids})).list().empty());
    EXPECT_FALSE(bAdapterHasOutPut("Intel Corporation TigerLake-LP GT2 [Iris Xe Graphics]"))
        << "the export reads the real /sys, which has no such card";
}

TEST_F(DrmTree, NamesComeFromThePciIdDatabase) {
    // The first path does not exist, so the names have to come from the second: a missing file in
    // the list does not end the search.
    const PciIdDatabase names({kelo::test::isolatedRoot() + "/missing.ids", ids});
    EXPECT_EQ(names.describe(0x10de, 0x2206), "NVIDIA Corporation GA102 [GeForce RTX 3080]");
    EXPECT_EQ(names.describe(0x10de, 0x1467), "NVIDIA Corporation GP100GL [Tesla P100]")
        << "a subsystem line with the same number is no device";
    // 2206 is listed under 10de only, so for 8086 the vendor's name is found and the device falls
    // back to its number.
    EXPECT_EQ(names.describe(0x8086, 0x2206), "Intel Corporation Device 2206") << "devices belong to their vendor";
    EXPECT_EQ(names.describe(0x1234, 0x0003), "Vendor 1234 Device 0003");
    EXPECT_EQ(PciIdDatabase({kelo::test::isolatedRoot() + "/missing.ids"}).describe(0x10de, 0x2206),
              "Vendor 10de Device 2206");
}

}  // namespace
