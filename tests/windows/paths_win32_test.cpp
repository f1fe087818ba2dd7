// The local application-data folder on Windows: the process's LOCALAPPDATA
// when it names a folder (the test harness points it into each test's fresh
// folder, as HOME and the XDG folders on Linux), else the shell's known folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <windows.h>

#include "platform/paths.h"
#include "support/isolation.h"

namespace fs = std::filesystem;
using kelo::platform::AppData;
using kelo::platform::EnsureAppDataFolder;
using kelo::platform::GetLocalAppDataPath;

TEST(Win32Paths, TheFolderIsLocalAppDataOfTheProcessForConfigurationAndStateAlike) {
    const fs::path expected = fs::path(kelo::test::isolatedRoot()) / "local";
    for (AppData use : {AppData::Config, AppData::State}) {
        const std::string folder = GetLocalAppDataPath(use);
        ASSERT_FALSE(folder.empty());
        EXPECT_TRUE(fs::equivalent(folder, expected)) << folder;
    }
    const std::string sdk = EnsureAppDataFolder("KeloSDK", AppData::Config);
    EXPECT_TRUE(fs::is_directory(expected / "KeloSDK")) << sdk;
}

TEST(Win32Paths, ALocalAppDataThatIsNoFolderLeavesTheKnownFolder) {
    const fs::path missing = fs::path(kelo::test::isolatedRoot()) / "missing";
    ASSERT_EQ(_putenv_s("LOCALAPPDATA", missing.string().c_str()), 0);
    ASSERT_TRUE(SetEnvironmentVariableA("LOCALAPPDATA", missing.string().c_str()));
    const std::string folder = GetLocalAppDataPath(AppData::Config);
    ASSERT_FALSE(folder.empty());
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_FALSE(fs::equivalent(folder, fs::path(kelo::test::isolatedRoot()) / "local"));
}
