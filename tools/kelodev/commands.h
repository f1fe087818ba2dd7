/*
 * Declares the functions that attach the subcommands to a CLI11 app. They must run before that app
 * parses the command line, because CLI11 matches words only against subcommands already added and
 * runs their callbacks from the parse.
 */
#pragma once
// The tool's subcommands; each adds itself to the parser.
#include <CLI/CLI.hpp>

namespace kelodev {

void addInfoCommand(CLI::App& app);
void addProbeCommand(CLI::App& app);
void addReplayCommand(CLI::App& app);
void addRecordCommand(CLI::App& app);
void addMonitorCommand(CLI::App& app);
void addSimulateCommand(CLI::App& app);
void addDisplayCommand(CLI::App& app);
void addHapticCommand(CLI::App& app);
void addSendMsgCommand(CLI::App& app);
void addViewCommand(CLI::App& app);
void addVersionCommand(CLI::App& app);
void addInspectCommand(CLI::App& app);
void addExportCommand(CLI::App& app);
void addSourcesCommand(CLI::App& app);
void addRecenterCommand(CLI::App& app);
void addSettingsCommand(CLI::App& app);

}  // namespace kelodev
