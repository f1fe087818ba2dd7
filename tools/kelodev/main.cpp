// kelodev: look at and drive a tracking kit through libkelodevice.
#include <CLI/CLI.hpp>
#include <clocale>

#include "commands.h"
#include "ports_command.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    CLI::App app{"kelodev: look at and drive a tracking kit through libkelodevice"};
    app.require_subcommand(1);
    kelodev::addInfoCommand(app);
    kelodev::addReplayCommand(app);
    kelodev::addRecordCommand(app);
    kelodev::addMonitorCommand(app);
    kelodev::addSimulateCommand(app);
    kelodev::addVersionCommand(app);
    kelodev::addPortsCommand(app);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
