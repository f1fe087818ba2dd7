// Small local files that a stray process may have replaced: only regular
// files are read or written, nothing blocks, nothing grows without bound.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/file_native.h"
#include "platform/private_file.h"

namespace fs = std::filesystem;
using kelo::platform::FileRefusal;
using kelo::platform::NewFileAccess;

namespace {
// The limit is inclusive: a file of 1000 bytes is read whole, and one of 1001 is refused as
// TooLarge with no text at all instead of a cut one.
constexpr size_t kLimit = 1000;

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Tells a file that is missing or cannot be opened (nullopt) from one that is empty (an empty
// string).
std::optional<std::string> readBack(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Uses lstat, so a link gives its own mode and not its target's. The mask keeps the permission
// bits with setuid, setgid and sticky. A failed lstat gives 0, which no expectation here asks for.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A FIFO that blocked an open or a read would hang the test: end it instead.
struct HangGuard {
    // SIGALRM ends the whole process by default after 20 seconds, so even a thread stuck in a
    // system call cannot keep the run alive. The destructor cancels it for the tests that follow.
    HangGuard() { ::alarm(20); }
    ~HangGuard() { ::alarm(0); }
};
}  // namespace

TEST(PrivateFile, ReadsOnlyRegularFilesUpToTheLimit) {
    HangGuard guard;
    writeFile("small", "{\"a\": 1}");
    writeFile("exact", std::string(kLimit, 'x'));
    writeFile("over", std::string(kLimit + 1, 'x'));
    // mkfifo and symlink fail on a name that is already taken, so these steps need a working
    // folder without leftovers.
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", "zero-link"), 0);
    ASSERT_EQ(::symlink("small", "small-link"), 0);
    ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
    fs::create_directory("folder");

    struct Case {
        const char* path;
        FileRefusal refusal;
        std::string text;
    } cases[] = {
        {"small", FileRefusal::None, "{\"a\": 1}"},
        {"small-link", FileRefusal::None, "{\"a\": 1}"},  // the user's own links are followed
        {"exact", FileRefusal::None, std::string(kLimit, 'x')},
        {"over", FileRefusal::TooLarge, ""},
        {"missing", FileRefusal::Missing, ""},
        {"dangling", FileRefusal::Missing, ""},
        {"fifo", FileRefusal::NotRegular, ""},
        {"zero-link", FileRefusal::NotRegular, ""},
        {"/dev/null", FileRefusal::NotRegular, ""},
        {"folder", FileRefusal::NotRegular, ""},
        {"", FileRefusal::Missing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto file = kelo::platform::readRegularFile(c.path, kLimit);
        EXPECT_EQ(file.refusal, c.refusal);
        EXPECT_EQ(file.text, c.text);
        EXPECT_EQ(file.ok(), c.refusal == FileRefusal::None);
    }
    EXPECT_EQ(kelo::platform::readRegularFile("fifo", kLimit).reason(), "not a regular file");
}

TEST(PrivateFile, FifoWithAWriterAttachedIsStillRefused) {
    HangGuard guard;
    ASSERT_EQ(::mkfifo("fed", 0600), 0);
    // The reading end has to come first: a non-blocking open for writing fails with ENXIO while a
    // FIFO has no reader, whereas a non-blocking open for reading succeeds at once.
    int reader = ::open("fed", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    int writer = ::open("fed", O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // With two bytes waiting and both ends open, a read would succeed, so the refusal has to come
    // from the file's type and not from an empty or failing read.
    ASSERT_EQ(::write(writer, "{}", 2), 2);
    EXPECT_EQ(kelo::platform::readRegularFile("fed", kLimit).refusal, FileRefusal::NotRegular);
    EXPECT_FALSE(kelo::platform::writePrivateFile("fed", "{}"));
    ::close(writer);
    ::close(reader);
}

TEST(PrivateFile, UnreadableFileIsAFailureWithTheSystemReason) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    writeFile("locked", "x");
    ASSERT_EQ(::chmod("locked", 0), 0);
    auto file = kelo::platform::readRegularFile("locked", kLimit);
    EXPECT_EQ(file.refusal, FileRefusal::Failed);
    // Failed carries the errno of the call, and reason() turns it into the system's text;
    // NotRegular has a fixed text of its own.
    EXPECT_EQ(file.error, EACCES);
    EXPECT_EQ(file.reason(), std::strerror(EACCES));
}

TEST(PrivateFile, PrivateWriteReplacesARegularFileAndRefusesTheRest) {
    HangGuard guard;
    ::umask(022);
    ASSERT_TRUE(kelo::platform::writePrivateFile("new", "first"));
    EXPECT_EQ(readBack("new"), "first");
    EXPECT_EQ(modeOf("new"), 0600u);

    // 5000 bytes become 5, so any of the old content left behind would show up in readBack.
    writeFile("shared", std::string(5000, 'y'));
    ASSERT_EQ(::chmod("shared", 0644), 0);
    ASSERT_TRUE(kelo::platform::writePrivateFile("shared", "short"));
    EXPECT_EQ(readBack("shared"), "short");
    // The mode is tightened from 0644 to 0600 although the file existed before; a mode given to
    // open() counts only when the file is created.
    EXPECT_EQ(modeOf("shared"), 0600u);

    ASSERT_EQ(::mkfifo("write-fifo", 0600), 0);
    ASSERT_EQ(::symlink("/dev/null", "null-link"), 0);
    EXPECT_FALSE(kelo::platform::writePrivateFile("write-fifo", "x"));
    EXPECT_FALSE(kelo::platform::writePrivateFile("null-link", "x"));
    EXPECT_FALSE(kelo::platform::writePrivateFile("", "x"));
    // The parent folder is not created on the way.
    EXPECT_FALSE(kelo::platform::writePrivateFile("no-folder/file", "x"));
}

TEST(PrivateFile, NewFileIsCreatedOnlyWhereNothingIs) {
    ::umask(022);
    auto created = kelo::platform::createNewFile("fresh", "text", NewFileAccess::Ordinary);
    EXPECT_TRUE(created.ok()) << created.reason();
    EXPECT_EQ(readBack("fresh"), "text");
    // 0644 is what 0666 leaves under the umask of 022 set above.
    EXPECT_EQ(modeOf("fresh"), 0644u);

    auto again = kelo::platform::createNewFile("fresh", "other", NewFileAccess::Ordinary);
    EXPECT_EQ(again.refusal, FileRefusal::Failed);
    EXPECT_EQ(again.error, EEXIST);
    EXPECT_EQ(readBack("fresh"), "text");

    // A link planted under the name is not followed to create its target.
    const std::string target = fs::absolute("target").string();
    // The link dangles, so an open that followed it would find nothing there and create the
    // target.
    ASSERT_EQ(::symlink(target.c_str(), "planted"), 0);
    EXPECT_FALSE(kelo::platform::createNewFile("planted", "x", NewFileAccess::Ordinary).ok());
    EXPECT_FALSE(fs::exists(target));
}

TEST(PrivateFile, OpenWithoutFollowingRefusesALink) {
    writeFile("real", "r");
    ASSERT_EQ(::symlink("real", "link"), 0);
    using kelo::platform::File;
    using kelo::platform::Links;
    auto viaLink = File::openForReading("link", Links::Refused);
    EXPECT_EQ(viaLink.refusal, FileRefusal::NotRegular);
    EXPECT_FALSE(viaLink.file);
    auto direct = File::openForReading("real", Links::Refused);
    ASSERT_TRUE(direct.ok());
    // Handed back blocking and close-on-exec.
    const int fd = kelo::platform::FileNative::descriptor(direct.file);
    // Status flags and descriptor flags are separate sets: O_NONBLOCK is read with F_GETFL,
    // FD_CLOEXEC with F_GETFD.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}
