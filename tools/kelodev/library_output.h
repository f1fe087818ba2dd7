#pragma once
// Keeps the library's standard-output lines out of the tool's view: the view
// writes to a duplicate of the original standard output, and descriptor 1
// points at a log file (or standard error) while the library runs.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

namespace kelodev {

class LibraryOutput {
public:
    // target: a file to append the library's lines to, "-" for standard
    // error, "" for the default (the log file when standard output is a
    // terminal, standard error otherwise).
    explicit LibraryOutput(const std::string& target);
    ~LibraryOutput();  // points descriptor 1 back at the view
    LibraryOutput(const LibraryOutput&) = delete;
    LibraryOutput& operator=(const LibraryOutput&) = delete;

    // The tool's own output while the library runs.
    std::FILE* view() const { return m_View; }
    // Where the library's lines go ("standard error" or a path).
    const std::string& destination() const { return m_Destination; }

    // The default log file: kelodev-library.log in the state folder.
    static std::string defaultLogPath();

private:
    std::FILE* m_View = stdout;
    int m_SavedFd = -1;
    std::string m_Destination;
};

// Adds --library-output (the target above) to cmd.
void addLibraryOutputOption(CLI::App* cmd, std::string& target);

}  // namespace kelodev
