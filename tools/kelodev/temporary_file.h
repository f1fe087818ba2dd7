#pragma once
// A file of the temporary folder for the life of the object: created empty
// and private (mkstemp), removed at the end. path() is empty when it could
// not be created.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace kelodev {

class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        int fd = ::mkstemp(pattern.data());
        if (fd >= 0) {
            ::close(fd);
            m_Path = pattern;
        }
    }
    ~TemporaryFile() {
        std::error_code ignored;
        if (!m_Path.empty()) std::filesystem::remove(m_Path, ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& path() const { return m_Path; }

private:
    std::string m_Path;
};

}  // namespace kelodev
