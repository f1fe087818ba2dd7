#pragma once
// `kelodev ports`: the host side of the port configuration region, so that
// network mode and ZeroMQ work where no host application fills it.
#include <CLI/CLI.hpp>

namespace kelodev {

// Adds `ports set KEY=PORT ...`, `ports unset KEY ...` and `ports show` to app.
void addPortsCommand(CLI::App& app);

}  // namespace kelodev
