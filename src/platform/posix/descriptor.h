#pragma once
// Descriptors as the POSIX halves of the platform layer keep them.
#include <string>

namespace kelo::platform {

// An open descriptor, closed with the object.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_Fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : m_Fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_Fd; }
    explicit operator bool() const { return m_Fd >= 0; }
    int release();

private:
    int m_Fd = -1;
};

// Removes a link, FIFO, socket or device node planted under path, so that a
// file created there next is a new one; a regular file (or nothing) is left
// as it is. False when something that is not a regular file remains (a
// folder, or a name that cannot be removed).
bool removeNonRegular(const std::string& path);

// Whether fd is open on the regular file that path names itself (not
// through a link, and not a file that was swapped in since).
bool isOpenAs(int fd, const std::string& path);

}  // namespace kelo::platform
