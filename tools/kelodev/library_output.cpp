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
    std::fflush(stdout);
    std::string path = target;
    if (path.empty()) path = ::isatty(STDOUT_FILENO) == 1 ? defaultLogPath() : "-";
    int libraryFd = -1;
    if (path == "-") {
        libraryFd = ::dup(STDERR_FILENO);
        m_Destination = "standard error";
    } else {
        libraryFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (libraryFd < 0) {
            std::fprintf(stderr, "kelodev: cannot open %s for the library's output (%s): it goes to standard error\n",
                         path.c_str(), std::strerror(errno));
            libraryFd = ::dup(STDERR_FILENO);
            m_Destination = "standard error";
        } else {
            m_Destination = path;
        }
    }
    m_SavedFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (m_SavedFd < 0 || libraryFd < 0) {
        if (libraryFd >= 0) ::close(libraryFd);
        m_Destination = "standard output";
        return;  // nothing moved: the view shares standard output
    }
    if (FILE* view = ::fdopen(::dup(m_SavedFd), "w")) m_View = view;
    ::dup2(libraryFd, STDOUT_FILENO);
    ::close(libraryFd);
}

LibraryOutput::~LibraryOutput() {
    std::fflush(stdout);
    if (m_View != stdout) std::fclose(m_View);
    if (m_SavedFd >= 0) {
        ::dup2(m_SavedFd, STDOUT_FILENO);
        ::close(m_SavedFd);
    }
}

}  // namespace kelodev
