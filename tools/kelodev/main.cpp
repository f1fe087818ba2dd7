// kelodev: look at and drive a tracking kit through libkelodevice.
#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "exit_codes.h"
#include "help_format.h"
#include "ports_command.h"

namespace {
constexpr const char* kExitCodesText =
    "Exit codes: 0 success, 1 failure (said on standard error), 2 usage (a bad or missing argument).";

// An example under every subcommand's help (a command that has its own keeps it).
const std::map<std::string, std::string> kExamples = {
    {"info", "kelodev info"},
    {"probe", "kelodev probe            every HID device, the kit's receivers marked, and why a node cannot be opened"},
    {"replay", "kelodev replay kit.raw --rate 360 --loop\n  kelodev replay kit.raw --json --seconds 2 > records.jsonl"},
    {"record", "kelodev record kit.raw --seconds 30\n  kelodev record net.raw --udp --seconds 10"},
    {"monitor", "kelodev monitor --usb\n  kelodev monitor --udp --peer 192.168.1.20\n  kelodev monitor --zmq"},
    {"simulate", "kelodev simulate --out kit.raw --seconds 5\n  kelodev simulate --udp localhost:9000 --seconds 10"},
    {"ports", "kelodev ports set ReceiveDataPort=9000\n  kelodev ports show"},
    {"display", "kelodev display"},
    {"haptic", "kelodev haptic left 100 --ms 300"},
    {"send-msg", "kelodev send-msg command \"hello listener\"\n  kelodev send-msg listen --seconds 5"},
    {"version", "kelodev version\n  kelodev version --udp --peer 192.168.1.20"},
    {"inspect", "kelodev inspect kit.raw\n  kelodev inspect kit.raw --json"},
    {"export", "kelodev export kit.raw --format csv --out kit.csv\n  kelodev export kit.raw --format jsonl | head"},
    {"sources", "kelodev sources\n  kelodev sources --listen 3"},
    {"recenter", "kelodev recenter --usb\n  kelodev recenter --udp --hand right"},
    {"settings", "kelodev settings list\n  kelodev settings set bConsoleOutput false\n  kelodev settings get sZmqBindAddress"},
};

void addFooters(CLI::App& app) {
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        // A required argument has no default to show ("=0 REQUIRED").
        for (CLI::Option* option : sub->get_options())
            if (option->get_required()) option->default_str("");
        auto example = kExamples.find(sub->get_name());
        if (sub->get_footer().empty() && example != kExamples.end()) sub->footer("Example:\n  " + example->second);
        std::string footer = sub->get_footer();
        sub->footer((footer.empty() ? "" : footer + "\n") + kExitCodesText);
        addFooters(*sub);
    }
}
}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // Named, so that usage lines say "kelodev" wherever the program lies.
    CLI::App app{"kelodev: look at and drive a tracking kit through libkelodevice", "kelodev"};
    // Set before the subcommands are added: they take it from here.
    app.formatter(std::make_shared<kelodev::HelpFormatter>());
    // Every option's default shows in --help.
    app.option_defaults()->always_capture_default();
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("kelodev ") + KELODEV_VERSION);
    kelodev::addInfoCommand(app);
    kelodev::addProbeCommand(app);
    kelodev::addReplayCommand(app);
    kelodev::addRecordCommand(app);
    kelodev::addMonitorCommand(app);
    kelodev::addSimulateCommand(app);
    kelodev::addVersionCommand(app);
    kelodev::addPortsCommand(app);
    kelodev::addDisplayCommand(app);
    kelodev::addHapticCommand(app);
    kelodev::addSendMsgCommand(app);
    kelodev::addViewCommand(app);
    kelodev::addInspectCommand(app);
    kelodev::addExportCommand(app);
    kelodev::addSourcesCommand(app);
    kelodev::addRecenterCommand(app);
    kelodev::addSettingsCommand(app);
    addFooters(app);
    kelodev::addValueChecks(app);
    app.footer(std::string(kExitCodesText) + "\nSee docs/tool.md for every command and what its status line says.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {
        // The command has said what failed; CLI11's placeholder text adds nothing.
        if (std::string(e.what()) != "Runtime error") std::fprintf(stderr, "kelodev: %s\n", e.what());
        return e.get_exit_code() == 0 ? kelodev::kExitSuccess : kelodev::kExitFailure;
    } catch (const CLI::ParseError& e) {
        // CLI11's own codes (100 and up) mean a bad command line; help and
        // version are successes, and a command's RuntimeError is a failure.
        if (e.get_exit_code() != 0) {
            if (const auto unknown = kelodev::unknownCommandText(app)) {
                std::fprintf(stderr, "%s\n", unknown->c_str());
                return kelodev::kExitUsage;
            }
        }
        int printed = app.exit(e);
        if (printed == 0) return kelodev::kExitSuccess;
        return kelodev::kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelodev: %s\n", e.what());
        return kelodev::kExitFailure;
    }
    return kelodev::kExitSuccess;
}
