// kelodev info: the library's state as a client sees it.
#include <chrono>
#include <cstdio>
#include <thread>

#include "commands.h"
#include "library_output.h"
#include "link_status.h"
#include "live_command.h"
#include "live_view.h"
#include "validators.h"

namespace kelodev {
namespace {
const char* modeName(int mode) {
    switch (mode) {
        case eUSBData: return "usb";
        case eNetWorkData: return "network";
        case eFileRawData: return "file";
        default: return "?";
    }
}
const char* typeName(int type) {
    switch (type) {
        case eHmd: return "head";
        case eLeftController: return "left controller";
        case eRightController: return "right controller";
        case eBaseStation: return "base station";
        case eVx1HeadAir: return "Air head";
        default: return "none";
    }
}
}  // namespace

void addInfoCommand(CLI::App& app) {
    auto* info = app.add_subcommand(
        "info", "open the library in USB mode for a moment and show what it finds and the current record");
    static double seconds = 1.5;
    info->add_option("--seconds", seconds, "how long to look for a receiver before showing")
        ->check(numberWithin(0, 60, true, "0 … 60"))
        ->capture_default_str();
    static std::string libraryOutput;
    addLibraryOutputOption(info, libraryOutput);
    info->callback([] {
        LibraryOutput output(libraryOutput);
        std::FILE* out = output.view();
        // A receiver is found by the library's search only while it is open.
        OpenKeloDeviceNoZMQ();
        std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000)));
        int mode = GetDataMode();
        int error = GetKeloError();
        int type = GetConnectedType();
        // One look at the nodes serves the line and the exit status, so the two agree.
        const UsbPresence presence = usbPresence();
        std::fprintf(out, "%s\n", fitColumns(usbText(presence, GetConnectedType() >= 0)).c_str());
        std::fprintf(out, "data mode        %d (%s)\n", mode, modeName(mode));
        std::fprintf(out, "error code       %d\n", error);
        std::fprintf(out, "connected type   %d (%s)\n", type, typeName(type));
        std::fprintf(out, "products type    %d\n", GetConnectedProductsType());
        std::fprintf(out, "calibrations     %u  turn-arounds %u\n", GetCalibrationCount(), GetTurnAroundCount());
        std::fprintf(out, "%s\n", batteryNumbersText(GetBatteryNumber(1), GetBatteryNumber(2), GetBatteryNumber(3)).c_str());
        std::fprintf(out, "record (%zu bytes)\n%s", sizeof(KeloData), fitColumns(formatRecord(GetData())).c_str());
        CloseKeloDevice();
        // As probe: without a receiver it can use, what it showed is no kit's.
        switch (presence.state) {
            case UsbPresence::State::Searching: fail("no receiver of the kit found (kelodev probe lists the HID devices)");
            case UsbPresence::State::OpenFailed: fail("the kit's receiver cannot be opened (kelodev probe says how to fix it)");
            case UsbPresence::State::Present: break;
        }
    });
}

}  // namespace kelodev
