/*
 * Redirects descriptor 1 for the lifetime of one object. The constructor opens the library's
 * target, duplicates the original output twice (one copy to restore from, one wrapped as the
 * view's stream) and only then replaces descriptor 1. The destructor puts the original back, so
 * the object has to outlive the code whose output it diverts.
 */
#include "library_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"

namespace kelodev {

std::string LibraryOutput::defaultLogPath() {
    std::string folder = kelo::platform::EnsureAppDataFolder("kelodevice", kelo::platform::AppData::State);
    return (folder.empty() ? std::string(".") : folder) + "/kelodev-library.log";
}

LibraryOutput::LibraryOutput(const std::string& target) {
    // Text still buffered in stdout would otherwise be written after the switch and land in the
    // library's target.
    std::fflush(stdout);
    std::string path = target;
    if (path.empty()) path = ::isatty(STDOUT_FILENO) == 1 ? defaultLogPath() : "-";
    int libraryFd = -1;
    if (path == "-") {
        // The 3 asks for a descriptor of at least 3, so the copy never occupies a standard slot
        // that happens to be closed.
        libraryFd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        m_Destination = "standard error";
    } else {
        libraryFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (libraryFd < 0) {
            std::fprintf(stderr, "kelodev: cannot open %s for the library's output (%s): it goes to standard error\n",
                         path.c_str(), std::strerror(errno));
            libraryFd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
            m_Destination = "standard error";
        } else {
            m_Destination = path;
        }
    }
    m_SavedFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int viewFd = m_SavedFd < 0 ? -1 : ::fcntl(m_SavedFd, F_DUPFD_CLOEXEC, 3);
    std::FILE* view = viewFd < 0 ? nullptr : ::fdopen(viewFd, "w");
    // Descriptor 1 is moved only when the view has a stream of its own, so
    // that the view never ends up in the library's log.
    if (!view || libraryFd < 0 || ::dup2(libraryFd, STDOUT_FILENO) < 0) {
        // Once fdopen succeeds the stream owns viewFd and fclose closes it, so the bare descriptor
        // is closed only when there is no stream.
        if (view) std::fclose(view);
        else if (viewFd >= 0) ::close(viewFd);
        if (libraryFd >= 0) ::close(libraryFd);
        if (m_SavedFd >= 0) ::close(m_SavedFd);
        m_SavedFd = -1;
        m_Destination = "standard output";
        return;  // nothing moved: the view shares standard output
    }
    m_View = view;
    ::close(libraryFd);
}

void addLibraryOutputOption(CLI::App* cmd, std::string& target) {
    cmd->add_option("--library-output", target,
                    "where the library's own standard-output lines go: a file, or - for standard error (default: "
                    "kelodev-library.log in the state folder on a terminal, else standard error)");
}

LibraryOutput::~LibraryOutput() {
    std::fflush(stdout);
    // After a failed setup m_View is still stdout, which must stay open for the rest of the
    // process.
    if (m_View != stdout) std::fclose(m_View);
    if (m_SavedFd >= 0) {
        ::dup2(m_SavedFd, STDOUT_FILENO);
        ::close(m_SavedFd);
    }
}

}  // namespace kelodev
