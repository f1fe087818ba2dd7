// The recordings' permissions, which only POSIX's modes show (the Windows
// half's owner-only access is a DACL, which Wine does not enforce).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <sys/stat.h>

#include "core/raw_data_file.h"
#include "support/file_bytes.h"

using kelo::RawDataRecorder;
using kelo::test::writeFile;
using Bytes = std::vector<uint8_t>;

TEST(RawDataRecorder, NewRecordingIsPrivateAndAnEmptiedOneKeepsItsMode) {
    ::umask(022);
    RawDataRecorder recorder;
    ASSERT_TRUE(recorder.open("private.raw"));
    recorder.stop();
    struct stat st {};
    ASSERT_EQ(::stat("private.raw", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    writeFile("shared.raw", Bytes(10, 1));
    ASSERT_EQ(::chmod("shared.raw", 0640), 0);
    ASSERT_TRUE(recorder.open("shared.raw"));
    recorder.stop();
    ASSERT_EQ(::stat("shared.raw", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_size, 0);
}
