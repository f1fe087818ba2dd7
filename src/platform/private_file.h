#pragma once
// Reading and writing small local files that the user (or a stray process of
// the same user) may have replaced by something else: a FIFO, a device, a
// huge file. Only regular files are opened, and opening never blocks.
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kelo::platform {

// Why a path could not be used.
enum class FileRefusal {
    None,
    Missing,     // no such file (and none was to be created)
    NotRegular,  // a FIFO, device, socket, directory, or a link where none is followed
    TooLarge,    // larger than the reader's limit
    Failed,      // the system refused (permissions, I/O error, ...): see error
};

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

// What became of an attempt to use a path.
struct FileOutcome {
    FileRefusal refusal = FileRefusal::None;
    int error = 0;  // errno, for Failed

    bool ok() const { return refusal == FileRefusal::None; }
    // "not a regular file", "no such file", the system's text, ...
    std::string reason() const;
};

struct OpenedFile : FileOutcome {
    FileDescriptor fd;  // open when ok()
};

// open(2) for regular files only: flags as for open (O_RDONLY, O_WRONLY |
// O_CREAT, O_EXCL, O_NOFOLLOW, ...; truncating is the caller's ftruncate
// after the check), mode for a file that is created (the umask applies).
// Whatever is not a regular file is refused without being opened where that
// can be told beforehand, and without blocking (a FIFO) where it cannot. The
// descriptor is close-on-exec and blocking.
OpenedFile openRegularFile(const std::string& path, int flags, mode_t mode = 0600);

struct FileText : FileOutcome {
    std::string text;  // the whole content, when ok()
};

// The content of a regular file of at most maxBytes.
FileText readRegularFile(const std::string& path, size_t maxBytes);

// Replaces the content of the file (created when missing) with text and makes
// it readable and writable by its owner only. Refuses what is not a regular
// file. Returns whether the whole text was written.
bool writePrivateFile(const std::string& path, std::string_view text);

// Creates a new file with text: never replaces or follows anything that is
// already there (Failed with EEXIST then). A file that could not be written
// whole is removed again.
FileOutcome createNewFile(const std::string& path, std::string_view text, mode_t mode);

// Removes a link, FIFO, socket or device node planted under path, so that a
// file created there next is a new one; a regular file (or nothing) is left
// as it is. False when something that is not a regular file remains (a
// folder, or a name that cannot be removed).
bool removeNonRegular(const std::string& path);

// Whether fd is open on the regular file that path names itself (not
// through a link, and not a file that was swapped in since).
bool isOpenAs(int fd, const std::string& path);

// Writes all of text at the descriptor's position; false on an error
// (EINTR is retried).
bool writeAll(int fd, std::string_view text);

}  // namespace kelo::platform
