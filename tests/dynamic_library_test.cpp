// Libraries loaded at run time: the stand-in headset library found and called
// for real, a missing file or symbol, and that a bare name is never looked
// for in the system's library folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dynamic_library.h"

using kelo::platform::DynamicLibrary;
using kelo::platform::isRegularFile;
namespace fs = std::filesystem;

namespace {
// The stand-in's getRawPose as its C source declares it.
struct ElevenFloats {
    float values[11];
};
}  // namespace

TEST(DynamicLibrary, LoadsTheLibraryAndCallsAnEntryReturningARecordByValue) {
    std::string error;
    auto library = DynamicLibrary::open(KELO_TEST_HMD_LIBRARY, error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(library->path(), KELO_TEST_HMD_LIBRARY);
    EXPECT_NE(library->symbol("getHWVRPose"), nullptr);
    EXPECT_EQ(library->symbol("noSuchEntry"), nullptr);
    EXPECT_EQ(library->symbol(nullptr), nullptr);
    auto entry = reinterpret_cast<ElevenFloats (*)()>(library->symbol("getRawPose"));
    ASSERT_NE(entry, nullptr);
    const ElevenFloats pose = entry();
    for (int i = 0; i < 11; ++i) EXPECT_FLOAT_EQ(pose.values[i], 0.5f + float(i)) << i;
}

TEST(DynamicLibrary, WhatCannotBeLoadedGivesNullAndTheReason) {
    std::ofstream("not-a-library.so") << "plain text";
    for (const std::string path : {"", "/no/such/folder/libHmd.so", "not-a-library.so"}) {
        std::string error;
        EXPECT_EQ(DynamicLibrary::open(path, error), nullptr) << path;
        EXPECT_FALSE(error.empty()) << path;
    }
}

TEST(DynamicLibrary, ABareNameIsTheFileInTheCurrentFolderNeverASearch) {
    std::string error;
    // Present in the system's library folders, absent here.
    EXPECT_EQ(DynamicLibrary::open("libc.so.6", error), nullptr);
    fs::copy_file(KELO_TEST_HMD_LIBRARY, "copied.so");
    auto library = DynamicLibrary::open("copied.so", error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_NE(library->symbol("getRawPose"), nullptr);
}

TEST(DynamicLibrary, RegularFileTest) {
    std::ofstream("file") << "x";
    fs::create_directory("folder");
    fs::create_symlink("file", "link-to-file");
    fs::create_symlink("missing", "dangling-link");
    const struct {
        const char* path;
        bool regular;
    } cases[] = {{"file", true},           {"link-to-file", true}, {"folder", false},
                 {"dangling-link", false}, {"missing", false},     {"", false}};
    for (const auto& c : cases) EXPECT_EQ(isRegularFile(c.path), c.regular) << c.path;
}
