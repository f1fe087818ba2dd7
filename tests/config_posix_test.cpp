// The configuration file's permissions, which only POSIX's modes show (the
// Windows half's owner-only access is a DACL, which Wine does not enforce).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <sys/stat.h>

#include "base/kelo_config.h"
#include "support/isolation.h"

using kelo::KeloConfig;
namespace fs = std::filesystem;

TEST(KeloConfig, NewFileIsPrivateToItsOwner) {
    KeloConfig& config = KeloConfig::instance();
    const fs::path expected = fs::path(kelo::test::isolatedRoot()) / "config" / "KeloSDK" / "keloConfig.json";
    EXPECT_EQ(config.path(), expected.string());
    struct stat st {};
    ASSERT_EQ(::stat(config.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The frame key is a setting like any other and stays readable.
    config.setValue("sFrameKey", "00112233445566778899aabbccddeeff");
    EXPECT_EQ(config.readString("sFrameKey"), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(config.readString("bDebugApp"), std::nullopt);
    EXPECT_EQ(config.readString("sZmqBindAddress"), std::nullopt);
    ASSERT_EQ(::stat(config.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
