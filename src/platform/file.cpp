// The parts of the file class that are the same on every system.
#include "platform/file.h"

#include <cstring>
#include <utility>

namespace kelo::platform {

std::string FileOutcome::reason() const {
    switch (refusal) {
        case FileRefusal::None: return {};
        case FileRefusal::Missing: return "no such file";
        case FileRefusal::NotRegular: return "not a regular file";
        case FileRefusal::TooLarge: return "too large";
        case FileRefusal::Failed: return std::strerror(error);
    }
    return {};
}

File::File(File&& other) noexcept : m_Native(std::exchange(other.m_Native, kNoHandle)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        m_Native = std::exchange(other.m_Native, kNoHandle);
    }
    return *this;
}

FileOutcome File::writeAll(std::string_view text) {
    return writeAll(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

namespace {
// A file that cannot be emptied is closed again.
OpenedFile emptied(OpenedFile opened) {
    if (!opened.ok()) return opened;
    const FileOutcome cut = opened.file.truncate(0);
    return cut.ok() ? std::move(opened) : carriedOutcome<OpenedFile>(cut);
}
}  // namespace

OpenedFile File::createOrTruncate(const std::string& path, NewFileAccess access) {
    return emptied(openForWriting(path, access));
}

OpenedFile File::createPrivate(const std::string& path) {
    OpenedFile opened = openForWriting(path, NewFileAccess::OwnerOnly);
    // A file made readable by others earlier (an older version, a copy) is
    // made private again; one that cannot be is still written, as before.
    if (opened.ok()) opened.file.restrictToOwner();
    return emptied(std::move(opened));
}

}  // namespace kelo::platform
