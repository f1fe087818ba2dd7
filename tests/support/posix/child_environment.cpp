// The child's environment on Linux.
#include "support/child_environment.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace kelo::test {

void setVariable(const std::string& name, const std::string& value) {
    // An empty value removes the variable, so a child cannot be given one that is set but empty.
    if (value.empty()) {
        ::unsetenv(name.c_str());
    } else {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

void pointConfigHomeAt(const std::string& folder) { setVariable("XDG_CONFIG_HOME", folder); }

std::string configHomeAsNamed(const std::string& folder) { return folder; }

void redirectStandardOutputTo(const std::string& path) {
    // Text still buffered would otherwise be written to the new file after the descriptor is
    // swapped.
    std::fflush(stdout);
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // On failure standard output stays where it was.
    if (out < 0) return;
    ::dup2(out, STDOUT_FILENO);
    ::close(out);
}

}  // namespace kelo::test
