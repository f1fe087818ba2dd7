/*
 * Finds the headset among the connected outputs by its monitor id, sets its resolution and
 * rearranges the monitors, printing each outcome to the console. The resolution change goes
 * through findHuaweiDisplay(), while the move works purely on the order of the outputs. A null
 * layout is accepted throughout and counts as nothing found.
 */
#include "display/huawei_display.h"

#include <vector>

#include "base/console_output.h"

namespace kelo::display {

bool isHeadsetMonitor(std::string_view monitorId) { return monitorId.find(kHeadsetMonitorId) != std::string_view::npos; }

std::optional<HeadsetOutput> findHuaweiDisplay(IScreenLayout* layout) {
    if (!layout) return std::nullopt;
    for (const OutputInfo& output : layout->connectedOutputs()) {
        if (!isHeadsetMonitor(output.monitorId)) continue;
        consolePrintf("HWVRGlass:%s\n", output.monitorId.c_str());
        // The first matching monitor settles the search: if it shows nothing, later outputs are
        // not tried.
        if (!output.current) return std::nullopt;
        return HeadsetOutput{output.name, output.monitorId, *output.current};
    }
    return std::nullopt;
}

void checkAndResetHwSolution(IScreenLayout* layout) {
    std::optional<HeadsetOutput> headset = findHuaweiDisplay(layout);
    if (!headset) {
        consolePrintf("Not Find VRGlass\n");
    } else if (headset->mode.width == kHeadsetSize.width && headset->mode.height == kHeadsetSize.height) {
        consolePrintf("HuaWei ReSolution AllReady Is 3200*1600!\n");
    } else if (ModeChange code = layout->setOutputSize(headset->output, kHeadsetSize); code != eModeChanged) {
        consolePrintf("Modify Solution Fail!Code:%d\n", int(code));
    } else {
        consolePrintf("Modify Solution Success!\n");
    }
}

bool moveHWMonitor(IScreenLayout* layout) {
    consolePrintf("Start MoveMonitor!\n");
    bool moved = false;
    // A null layout gives an empty list, so the size test below also guards the placeOutput call.
    std::vector<OutputInfo> outputs = layout ? layout->connectedOutputs() : std::vector<OutputInfo>{};
    if (outputs.size() >= 2 && outputs[0].current && outputs[1].current) {
        const Rect& first = *outputs[0].current;
        const Rect& second = *outputs[1].current;
        // The second output's bottom-left corner meets the first one's top-right corner: with the
        // first at (0, 0) sized 1920x1080 and a second 1600 high, the target is (1920, -1600).
        moved = layout->placeOutput(outputs[1].name, {first.x + first.width, first.y - second.height});
    }
    consolePrintf("Move Monitor Finished: %d\n", moved ? 1 : 0);
    return moved;
}

}  // namespace kelo::display
