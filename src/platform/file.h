#pragma once
// Small local files that the user (or a stray process of the same user) may
// have replaced by something else: a FIFO, a device, a huge file. Only
// regular files are opened, opening never blocks, and an open file is never
// inherited by a program the process starts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace kelo::platform {

// Why a path could not be used.
enum class FileRefusal {
    None,
    Missing,     // no such file (and none was to be created)
    NotRegular,  // a FIFO, device, socket, directory, or a link where none is followed
    TooLarge,    // larger than the reader's limit
    Failed,      // the system refused (permissions, I/O error, ...): see error
};

// What became of an attempt to use a path or a file.
struct FileOutcome {
    FileRefusal refusal = FileRefusal::None;
    int error = 0;  // the <cerrno> value, for Failed

    bool ok() const { return refusal == FileRefusal::None; }
    // "not a regular file", "no such file", the system's text, ...
    std::string reason() const;
};

// Whether an open follows a symbolic link at the path.
enum class Links { Followed, Refused };

// Who may use a file that an open creates.
enum class NewFileAccess {
    OwnerOnly,  // its owner alone reads and writes it (0600)
    Ordinary,   // as the user's files are made (0666 less the umask)
};

struct OpenedFile;
struct FileSize;
struct FileTransfer;

// An open regular file, closed with the object. The system's handle stays
// inside: callers read, write, truncate and close through the object.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    explicit operator bool() const { return m_Native != kNoHandle; }

    // An existing regular file for reading.
    static OpenedFile openForReading(const std::string& path, Links links = Links::Followed);
    // A regular file for writing at its start, created with access when
    // missing; what it holds stays until it is written or truncated.
    static OpenedFile openForWriting(const std::string& path, NewFileAccess access);
    // openForWriting, then emptied (an existing file keeps its permissions).
    static OpenedFile createOrTruncate(const std::string& path, NewFileAccess access);
    // createOrTruncate, and made readable and writable by its owner only
    // even when it existed with wider permissions.
    static OpenedFile createPrivate(const std::string& path);
    // A new file for writing: never replaces or follows anything that is
    // already at the path (Failed with EEXIST then).
    static OpenedFile createNew(const std::string& path, NewFileAccess access);

    // At most capacity bytes from the position; 0 bytes at the end.
    FileTransfer readSome(void* buffer, size_t capacity);
    // Writes all of the bytes at the position (an interrupted write is
    // resumed); Failed with the system's error when it cannot.
    FileOutcome writeAll(std::span<const uint8_t> bytes);
    FileOutcome writeAll(std::string_view text);
    // Cuts or extends the file to size bytes.
    FileOutcome truncate(uint64_t size);
    FileSize size() const;
    // Readable and writable by its owner only from now on.
    FileOutcome restrictToOwner();

    // Hands the file to a C stream opened with mode ("rb"), which owns it
    // from then on; this object is closed. Null, with the reason in failure,
    // when no stream can be made: the file then stays with this object.
    std::FILE* intoStream(const char* mode, FileOutcome& failure);

    // Closes the file and reports what the system said (a delayed write
    // error shows here); a closed object reports success.
    FileOutcome close();

private:
    // The system's handle; only the implementation of this OS looks inside.
    friend struct FileNative;
    static constexpr intptr_t kNoHandle = -1;
    intptr_t m_Native = kNoHandle;
};

struct OpenedFile : FileOutcome {
    File file;  // open when ok()
};

struct FileSize : FileOutcome {
    uint64_t bytes = 0;  // when ok()
};

struct FileTransfer : FileOutcome {
    size_t bytes = 0;  // moved, when ok()
};

// An outcome of the kind Outcome (OpenedFile, FileSize, ...) that carries
// the refusal and the error of from.
template <typename Outcome>
Outcome carriedOutcome(const FileOutcome& from) {
    Outcome outcome;
    static_cast<FileOutcome&>(outcome) = from;
    return outcome;
}

}  // namespace kelo::platform
