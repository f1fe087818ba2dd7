#include "command_line.h"

#include <filesystem>
#include <vector>

#include "validators.h"

namespace kelodev {
namespace {
std::vector<CLI::App*> allCommands(CLI::App& app) {
    std::vector<CLI::App*> commands{&app};
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        for (CLI::App* command : allCommands(*sub)) commands.push_back(command);
    return commands;
}

// The kind of number an option holds, from the type name CLI11 gives it.
std::optional<NumberKind> numberKind(const CLI::Option& option) {
    const std::string type = option.get_type_name();
    const std::string base = type.substr(0, type.find(':'));
    if (base == "INT") return NumberKind::Whole;
    if (base == "UINT") return NumberKind::Counting;
    if (base == "FLOAT") return NumberKind::Real;
    return std::nullopt;
}

std::string optionAsValueError(const std::string& text) {
    if (text.rfind("--", 0) != 0) return {};
    std::error_code ignored;
    if (std::filesystem::exists(text, ignored)) return {};
    return "expected a value, not the option \"" + text + "\" (for a file of that name write ./" + text + ")";
}

// "kelodev send-msg" for a subcommand, "kelodev" for the tool.
std::string commandPath(const CLI::App& command) {
    const CLI::App* parent = command.get_parent();
    return parent ? commandPath(*parent) + " " + command.get_name() : command.get_name();
}
}  // namespace

void addValueChecks(CLI::App& app) {
    for (CLI::App* command : allCommands(app)) {
        for (CLI::Option* option : command->get_options()) {
            if (option->get_type_size_max() == 0 || option->get_expected_max() == 0) continue;  // a flag
            // Added in front, so that they speak before a check of the option's own.
            if (const auto kind = numberKind(*option)) {
                option->transform(CLI::Validator(
                    [kind = *kind](std::string& text) { return numberError(text, kind); }, ""));
            } else if (option->nonpositional()) {
                // A positional takes a "--" word only after "--", as the user meant.
                option->transform(CLI::Validator([](std::string& text) { return optionAsValueError(text); }, ""));
            }
        }
    }
}

std::optional<std::string> unknownCommandText(const CLI::App& app) {
    const CLI::App* command = &app;
    while (!command->get_subcommands().empty()) command = command->get_subcommands().front();
    // A command that falls through hands the word to its parent.
    std::string word;
    for (const std::string& item : app.remaining(true))
        if (!item.empty() && item[0] != '-') {
            word = item;
            break;
        }
    if (word.empty()) return std::nullopt;
    const std::string path = commandPath(*command);
    const bool hasSubcommands = !command->get_subcommands([](const CLI::App*) { return true; }).empty();
    if (hasSubcommands) {
        const char* what = command == &app ? "command" : "subcommand";
        return path + ": no " + what + " \"" + word + "\" (" + path + " --help lists them)";
    }
    // A word where the command takes none; one it does take too many of is
    // for CLI11 to say.
    for (const CLI::Option* option : command->get_options())
        if (option->get_positional()) return std::nullopt;
    return path + ": no subcommand \"" + word + "\" (" + command->get_name() + " has none; " + path +
           " --help lists what it takes)";
}

}  // namespace kelodev
