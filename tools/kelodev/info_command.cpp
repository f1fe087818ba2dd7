// kelodev info: the library's state as a client sees it.
#include <cstdio>

#include "commands.h"
#include "live_view.h"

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
        case eLeftController: return "hand controller";
        case eRightController: return "right controller";
        case eBaseStation: return "base station";
        case eVx1HeadAir: return "Air head";
        default: return "none";
    }
}
}  // namespace

void addInfoCommand(CLI::App& app) {
    auto* info = app.add_subcommand("info", "show the library's state and the current tracking record");
    info->callback([] {
        int mode = GetDataMode();
        int error = GetKeloError();
        int type = GetConnectedType();
        std::printf("data mode        %d (%s)\n", mode, modeName(mode));
        std::printf("error code       %d\n", error);
        std::printf("connected type   %d (%s)\n", type, typeName(type));
        std::printf("products type    %d\n", GetConnectedProductsType());
        std::printf("calibrations     %u  turn-arounds %u\n", GetCalibrationCount(), GetTurnAroundCount());
        std::printf("%s\n", batteryNumbersText(GetBatteryNumber(1), GetBatteryNumber(2), GetBatteryNumber(3)).c_str());
        std::printf("record (%zu bytes)\n%s", sizeof(KeloData), formatRecord(GetData()).c_str());
    });
}

}  // namespace kelodev
