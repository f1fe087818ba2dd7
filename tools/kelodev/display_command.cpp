// kelodev display: what the display helpers see (the X server's outputs with
// their monitor ids and modes, the headset, the NVIDIA driver interface, the
// graphics adapters) and the helpers' actions.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <kelo/kelo_display.h>

#include "commands.h"
#include "display/display_backend.h"
#include "display/drm_adapters.h"
#include "display/huawei_display.h"

namespace kelodev {
namespace {
namespace display = kelo::display;

// Counted after repeated sizes are dropped, so an output with many refresh rates of one size still
// shows its other sizes.
constexpr size_t kModesShown = 8;

// The X geometry form: a 3200 by 1600 rectangle at x 1920, y 0 gives "3200x1600+1920+0". The plus
// is written whatever the sign, so x -100 gives "+-100".
std::string geometry(const display::Rect& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
           std::to_string(r.y);
}

// The sizes an output offers (each once: refresh rates are not shown).
std::string modeList(const std::vector<display::Size>& modes) {
    // Kept in the order the modes came in: 1920x1080, 1920x1080, 1280x720 gives 1920x1080,
    // 1280x720. The search is linear, which the short lists of an output allow.
    std::vector<display::Size> sizes;
    for (const display::Size& m : modes)
        if (std::find(sizes.begin(), sizes.end(), m) == sizes.end()) sizes.push_back(m);
    std::string text;
    for (size_t i = 0; i < sizes.size() && i < kModesShown; ++i)
        text += (i ? " " : "") + std::to_string(sizes[i].width) + "x" + std::to_string(sizes[i].height);
    // The number is the total, not the remainder: ten sizes print the first eight and then "… (10
    // sizes)".
    if (sizes.size() > kModesShown) text += " … (" + std::to_string(sizes.size()) + " sizes)";
    return text.empty() ? "none" : text;
}

// A layout that cannot be opened is reported with its reason and is no failure of the command: the
// caller goes on to the headset and adapter lines.
void showOutputs() {
    std::string why;
    auto layout = display::openScreenLayout(why);
    if (!layout) {
        std::printf("outputs        none: %s\n", why.c_str());
        return;
    }
    auto outputs = layout->connectedOutputs();
    std::printf("outputs        %zu connected, in the server's order\n", outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        const display::OutputInfo& o = outputs[i];
        // An output without a current mode is listed as "off" and keeps its index. The strings
        // built for this call live until printf returns, so their c_str() pointers hold that long.
        std::printf("  %zu %-10s monitor %-8s %-20s modes %s\n", i, o.name.c_str(),
                    o.monitorId.empty() ? "-" : o.monitorId.c_str(), o.current ? geometry(*o.current).c_str() : "off",
                    modeList(o.modes).c_str());
    }
}

// An empty pciIds means the option was not given, and the default-constructed database is used.
// The sysfs root reaches DrmAdapters unchanged, so a copied tree can stand in for /sys.
void showAdapters(const std::string& sysfs, const std::string& pciIds) {
    const display::DrmAdapters drm(sysfs, pciIds.empty() ? display::PciIdDatabase()
                                                          : display::PciIdDatabase({pciIds}));
    auto adapters = drm.list();
    std::printf("adapters       %zu under %s/class/drm\n", adapters.size(), sysfs.c_str());
    for (const display::DrmAdapter& a : adapters) {
        std::string connected;
        for (const std::string& c : a.connected) connected += " " + c;
        std::printf("  %-6s \"%s\"  connected:%s\n", a.card.c_str(), a.description.c_str(),
                    connected.empty() ? " none" : connected.c_str());
    }
}

// After CheckAndResetHwSolution: whether the headset now shows its own mode
// (the export says so only in the line it prints).
bool headsetAtItsMode() {
    // The layout is opened anew, so that the answer rests on the state after the reset and not on
    // one read before it.
    std::string why;
    auto layout = display::openScreenLayout(why);
    if (!layout) return false;
    for (const display::OutputInfo& o : layout->connectedOutputs()) {
        // A headset output that is off is passed over; the first one that shows a mode decides,
        // even if another headset output follows.
        if (!display::isHeadsetMonitor(o.monitorId) || !o.current) continue;
        return o.current->width == display::kHeadsetSize.width && o.current->height == display::kHeadsetSize.height;
    }
    return false;
}

// The defaults ask for no action, so a bare "kelodev display" only reports.
struct Options {
    bool resetMode = false;
    bool move = false;
    std::string vsync;
    std::string sysfs = "/sys";
    std::string pciIds;
};
}  // namespace

void addDisplayCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("display", "show what the display helpers see; run their actions");
    // Static because the callback runs during the parse, after this function has returned; a
    // static also needs no capture.
    static Options o;
    cmd->add_flag("--reset-mode", o.resetMode, "give the headset display its 3200 x 1600 mode");
    cmd->add_flag("--move", o.move, "place the second output above right of the first");
    cmd->add_option("--vsync", o.vsync, "force vertical sync on or off (NVIDIA driver)")
        ->check(CLI::IsMember({"on", "off"}));
    cmd->add_option("--sysfs", o.sysfs, "sysfs root the adapters are read from");
    cmd->add_option("--pci-ids", o.pciIds, "PCI id database to name the adapters with");
    cmd->callback([] {
        // The actions run before the report, so that the outputs listed below show their effect. A
        // failed action is only noted here: the later actions and the whole report still run.
        bool failed = false;
        if (o.resetMode) {
            CheckAndResetHwSolution();
            const bool done = headsetAtItsMode();
            std::printf("reset mode     %s\n", done ? "the headset shows 3200x1600"
                                                    : "not done: no headset, or the mode was refused (the line above)");
            failed = !done || failed;
        }
        if (o.move) {
            const bool done = MoveHWMonitor();
            std::printf("move           %s\n", done ? "the second output is above right of the first"
                                                    : "not done: fewer than two outputs showing a mode");
            failed = !done || failed;
        }
        if (!o.vsync.empty()) {
            // The option's check lets only "on" and "off" through, and the empty text was excluded
            // above, so anything but "on" means off.
            const bool done = SetNvidiaVSynv(o.vsync == "on");
            std::printf("vsync %s       %s\n", o.vsync.c_str(), done ? "set" : "not set (no NV-CONTROL, or refused)");
            failed = !done || failed;
        }
        const char* name = std::getenv("DISPLAY");
        // A DISPLAY that is set but empty counts as not set.
        std::printf("X display      %s\n", name && *name ? name : "none (DISPLAY is not set)");
        showOutputs();
        const bool headset = IsHuaweiDisplayExist();
        std::printf("headset        %s\n", headset ? "found" : "not found");
        std::printf("NV-CONTROL     %s\n", display::openNvControl() ? "present" : "absent");
        showAdapters(o.sysfs, o.pciIds);
        // Thrown last, so that the report is complete before the command ends with code 1. A
        // missing headset or adapter alone does not lead here; only a requested action that failed
        // does.
        if (failed) throw CLI::RuntimeError(1);
    });
}

}  // namespace kelodev
