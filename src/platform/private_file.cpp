#include "platform/private_file.h"

#include <filesystem>

namespace kelo::platform {
namespace {
constexpr size_t kReadChunk = 4096;
const FileOutcome kTooLarge{FileRefusal::TooLarge, 0};
}  // namespace

FileText readRegularFile(const std::string& path, size_t maxBytes) {
    OpenedFile file = File::openForReading(path);
    if (!file.ok()) return carriedOutcome<FileText>(file);
    const FileSize size = file.file.size();
    if (!size.ok()) return carriedOutcome<FileText>(size);
    if (size.bytes > maxBytes) return carriedOutcome<FileText>(kTooLarge);
    FileText result;
    char buffer[kReadChunk];
    for (;;) {
        const FileTransfer read = file.file.readSome(buffer, sizeof buffer);
        if (!read.ok()) return carriedOutcome<FileText>(read);
        if (read.bytes == 0) break;
        // The file may grow while it is read.
        if (result.text.size() + read.bytes > maxBytes) return carriedOutcome<FileText>(kTooLarge);
        result.text.append(buffer, read.bytes);
    }
    return result;
}

bool writePrivateFile(const std::string& path, std::string_view text) {
    OpenedFile file = File::createPrivate(path);
    return file.ok() && file.file.writeAll(text).ok();
}

FileOutcome createNewFile(const std::string& path, std::string_view text, NewFileAccess access) {
    OpenedFile file = File::createNew(path, access);
    if (!file.ok()) return file;
    const FileOutcome written = file.file.writeAll(text);
    if (written.ok()) return {};
    // Ours alone, and useless half written.
    file.file.close();
    std::error_code ignored;
    // The path is UTF-8 on every system (a narrow path would be the ANSI code
    // page's on Windows).
    std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())), ignored);
    return written;
}

}  // namespace kelo::platform
