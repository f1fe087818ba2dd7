#pragma once
// What every command's command line gets from one place, so that a new
// option or subcommand cannot miss it.
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace kelodev {

// Adds to every option of app and its subcommands that takes a value:
// - a number option: "x is not a number" (before any check of its own);
// - any other named option: a value that is another option ("simulate --out
//   --help") is refused, unless a file of that name exists. CLI11 gives an
//   option its value whatever it looks like, so "--help" would be written to,
//   or sent to, as a file, host or port.
void addValueChecks(CLI::App& app);

// After a failed parse: "kelodev ports: no subcommand \"frob\" …" when the
// deepest command that was named got a word it has no subcommand for (CLI11
// would only say that a subcommand is required, or that "frob" was not
// expected); nothing for other usage errors.
std::optional<std::string> unknownCommandText(const CLI::App& app);

}  // namespace kelodev
