// The display backend of the system the tests run on: each query gives what
// the system serves (X11 on Linux; the Win32 display calls, DXGI and NvAPI on
// Windows, whatever Wine serves under Wine) or fails saying why; nothing is
// made up where the system has nothing.
#include <gtest/gtest.h>

#include "display/compositor_window.h"
#include "display/display_backend.h"
#include "display/huawei_display.h"
#include "display/nvidia_vsync.h"

namespace kelo::display {
namespace {

TEST(DisplaySystem, TheScreenLayoutListsItsOutputsOrSaysWhyNot) {
    std::string why;
    std::unique_ptr<IScreenLayout> layout = openScreenLayout(why);
    if (!layout) {
        EXPECT_FALSE(why.empty());
        GTEST_SKIP() << "no screen layout: " << why;
    }
    for (const OutputInfo& output : layout->connectedOutputs()) {
        EXPECT_FALSE(output.name.empty());
        if (output.current) {
            EXPECT_GT(output.current->width, 0) << output.name;
            EXPECT_GT(output.current->height, 0) << output.name;
        }
        for (const Size& mode : output.modes) EXPECT_TRUE(mode.width > 0 && mode.height > 0) << output.name;
    }
}

TEST(DisplaySystem, AnOutputThatDoesNotExistIsNeitherChangedNorMoved) {
    std::string why;
    std::unique_ptr<IScreenLayout> layout = openScreenLayout(why);
    if (!layout) GTEST_SKIP() << "no screen layout: " << why;
    const std::string missing = "KELO-NO-SUCH-OUTPUT";
    EXPECT_NE(layout->setOutputSize(missing, kHeadsetSize), eModeChanged);
    EXPECT_FALSE(layout->placeOutput(missing, {0, 0}));
}

TEST(DisplaySystem, NoAdapterHasTheDescriptionOfNone) {
    EXPECT_FALSE(adapterDescriptionHasOutput(nullptr));
    EXPECT_FALSE(adapterDescriptionHasOutput(""));
    EXPECT_FALSE(adapterDescriptionHasOutput("Kelo No Such Adapter 0000"));
}

// The NVIDIA driver's interface is there or it is not; without it the
// vertical-sync change fails.
TEST(DisplaySystem, WithoutTheNvidiaDriverTheVerticalSyncIsNotSet) {
    std::unique_ptr<INvControl> nv = openNvControl();
    if (nv) GTEST_SKIP() << "the NVIDIA driver's interface is present (version " << nv->version() << ")";
    EXPECT_FALSE(SetNvidiaVSynvImp(nv.get(), true));
}

// A window of our own is found by its class and title where the system makes
// it; where it does not (no display to show it on), it is 0.
TEST(DisplaySystem, AWindowOfOurOwnIsFoundByItsClassAndTitle) {
    std::string why;
    std::unique_ptr<IWindowSystem> windows = openWindowSystem(why);
    if (!windows) GTEST_SKIP() << "no window system: " << why;
    const WindowRequest request = compositorWindowRequest();
    const WindowId window = windows->createWindow(request);
    if (!window) GTEST_SKIP() << "the window system makes no window here (no display to show it on)";
    EXPECT_EQ(windows->findWindow(request.windowClass, request.title), window);
    EXPECT_EQ(windows->windowClass(window), request.windowClass);
    EXPECT_TRUE(windows->frameRect(window).has_value());
    EXPECT_EQ(windows->findWindow(request.windowClass, "KELO no such title"), 0u);
}

}  // namespace
}  // namespace kelo::display
