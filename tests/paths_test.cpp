// The per-user folders and the executable's path on Linux.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/paths.h"

using namespace kelo::platform;

TEST(Paths, AppDataSplitsTheXdgWayAndFallsBackToHome) {
    struct Case {
        const char* config;
        const char* state;
        const char* home;
        std::string wantConfig, wantState;
    };
    const Case cases[] = {
        {"/x/conf", "/x/state", "/h", "/x/conf", "/x/state"},
        {nullptr, nullptr, "/h", "/h/.config", "/h/.local/state"},
        {"", "", "/h", "/h/.config", "/h/.local/state"},  // empty means unset
        {nullptr, nullptr, nullptr, "", ""},
    };
    for (const auto& c : cases) {
        // Null goes to unsetenv because setenv needs a string, so nullptr in the table means unset
        // and "" means set but empty. Each row sets all three, so nothing leaks in from the row
        // before.
        auto set = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
        set("XDG_CONFIG_HOME", c.config);
        set("XDG_STATE_HOME", c.state);
        set("HOME", c.home);
        EXPECT_EQ(GetLocalAppDataPath(AppData::Config), c.wantConfig);
        EXPECT_EQ(GetLocalAppDataPath(AppData::State), c.wantState);
    }
    // Rests on what the last row left behind: with all three variables unset there is no base
    // folder. A new row goes above that one.
    EXPECT_EQ(EnsureAppDataFolder("KeloSDK", AppData::Config), "") << "nowhere to put it";
}

TEST(Paths, EnsureAppDataFolderCreatesMissingLevelsOnce) {
    const std::string base = std::filesystem::current_path().string() + "/fresh/state";
    // A value here outranks HOME, which the test above may have left unset in this process.
    setenv("XDG_STATE_HOME", base.c_str(), 1);
    EXPECT_EQ(EnsureAppDataFolder("KeloSDK", AppData::State), base + "/KeloSDK");
    EXPECT_TRUE(std::filesystem::is_directory(base + "/KeloSDK"));
    EXPECT_EQ(EnsureAppDataFolder("KeloSDK", AppData::State), base + "/KeloSDK") << "an existing folder is kept";
}

TEST(Paths, ProcessImageIsTheExecutable) {
    std::string path = GetProcessImagePath();
    // The name the test program is built under; renaming it means changing this line too.
    EXPECT_EQ(std::filesystem::path(path).filename(), "paths_test");
    EXPECT_EQ(GetProcessImageDirectory(), std::filesystem::path(path).parent_path().string());
}

TEST(Paths, WidePathsBecomeUtf8) {
    EXPECT_EQ(wideToUtf8(L"rec.raw"), "rec.raw");
    // Two bytes: U+00E9 splits into the bits 00011 and 101001, giving C3 A9.
    EXPECT_EQ(wideToUtf8(L"caf\u00e9"), "caf\xC3\xA9");
    EXPECT_EQ(wideToUtf8(L"\u8bb0\u5f55"), "\xE8\xAE\xB0\xE5\xBD\x95");
    EXPECT_EQ(wideToUtf8(L"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(wideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
}

// Where wchar_t is 16 bits (Windows) a wide path is UTF-16: a surrogate pair
// is one code point, and a surrogate without its partner is no text at all.
TEST(Paths, Utf16SurrogatePairsAreOneCodePointAndLoneSurrogatesBecomeTheReplacement) {
    const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
    const struct {
        const char* what;
        // char16_t runs the surrogate rules on Linux too, where wchar_t has 32 bits.
        std::u16string units;
        std::string utf8;
    } cases[] = {
        {"a pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"the first and the last pair", u"\xD800\xDC00-\xDBFF\xDFFF", "\xF0\x90\x80\x80-\xF4\x8F\xBF\xBF"},
        {"a pair inside a name", u"rec\xD83D\xDE00.raw", "rec\xF0\x9F\x98\x80.raw"},
        {"a high surrogate at the end", u"a\xD83D", "a" + replacement},
        {"a high surrogate before another character", u"\xD83Dx", replacement + "x"},
        {"two high surrogates, then a low one", u"\xD83D\xD83D\xDE00", replacement + "\xF0\x9F\x98\x80"},
        {"a low surrogate alone", u"\xDE00y", replacement + "y"},
        {"a low surrogate before a high one", u"\xDE00\xD83D", replacement + replacement},
        {"no surrogates", u"caf\u00e9 \u8bb0", "caf\xC3\xA9 \xE8\xAE\xB0"},
    };
    // A pair is 0x10000 plus ten bits from each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // U+1F600. After a high surrogate without a partner the next unit is looked at afresh, so D83D
    // D83D DE00 gives one replacement and then the whole pair.
    for (const auto& c : cases) EXPECT_EQ(utf16ToUtf8(c.units), c.utf8) << c.what;
}

