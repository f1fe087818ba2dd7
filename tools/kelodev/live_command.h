#pragma once
// What replay, record and monitor share: their common options, starting and
// opening the library in one data mode, the live session's options, and how
// a command says that it failed.
#include <string>

#include <CLI/CLI.hpp>

#include "library_output.h"
#include "session.h"

namespace kelodev {

struct CommonOptions {
    double seconds = 0;
    bool dataCheck = false;
    bool publish = false;
    bool json = false;
    std::string libraryOutput;
};

// --seconds, --data-check, --publish, --json and --library-output.
void addCommon(CLI::App* cmd, CommonOptions& o);

// Before the data mode is chosen: Ctrl-C, the record counter, the data check.
void startLibrary(const CommonOptions& o);

// Opens the library, with its ZeroMQ sockets when asked to publish; fails
// (exit 1) when they cannot be bound.
void openLibrary(const CommonOptions& o);

SessionOptions sessionOptions(const CommonOptions& o, const LibraryOutput& output, std::string source);

// "kelodev: what" on standard error, then exit 1.
[[noreturn]] void fail(const std::string& what);

}  // namespace kelodev
