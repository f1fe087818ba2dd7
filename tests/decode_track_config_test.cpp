// trackConfig.json: defaults written byte for byte, values read back, and a
// malformed file reported as a configuration error with the defaults kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/track_info_analysis.h"
#include "support/fake_decoder_parts.h"
#include "support/log_capture.h"

using KELOVR::TrackInfoAnalysis;
using kelo::test::LogCapture;

namespace {
// The two raw literals join into one line with no newline at the end. Keys stand in alphabetical
// order, also inside "range" ("Dist", "end", "start"), and 1.0 and 2.0 keep their decimal. The
// first test compares the file with this text exactly, so another key order or number format fails
// it.
const char* const kDefaultText =
    R"({"cacheNumber":3,"errCountLimit":30,"r":1.0,"range":[{"Dist":45,"end":2,"start":0},{"Dist":40,"end":3,"start":2},)"
    R"({"Dist":35,"end":4,"start":3},{"Dist":25,"end":10,"start":4}],"z0":2.0})";

// The temporary stream truncates the old file and closes at the end of the statement, so the whole
// text is on disk before a TrackInfoAnalysis is constructed.
void writeConfig(const std::string& text) { std::ofstream(TrackInfoAnalysis::kFileName, std::ios::binary) << text; }
// A missing file and an empty one both come back as an empty string, so a test that must tell them
// apart has to ask the file system.
std::string readConfig() {
    std::ifstream in(TrackInfoAnalysis::kFileName, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
// Peak resident memory of this process so far, in KiB.
long peakKiB() {
    // ru_maxrss is a high-water mark that never falls. The difference of two readings therefore
    // shows only growth past the earlier peak, not each allocation in between.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
// Each key is the {start, end} pair and each value its "Dist". These are the same four entries as
// in kDefaultText, so the two have to change together.
const TrackInfoAnalysis::RangeTable kDefaultRange{{{0, 2}, 45}, {{2, 3}, 40}, {{3, 4}, 35}, {{4, 10}, 25}};
}  // namespace

// Holds only if no trackConfig.json exists when the constructor runs; the cache size of 3 follows
// from the default cacheNumber.
TEST(TrackConfig, MissingFileIsCreatedWithTheDefaultText) {
    LogCapture logs;
    TrackInfoAnalysis analysis;
    EXPECT_EQ(readConfig(), kDefaultText);
    EXPECT_EQ(analysis.cache().size(), 3u);
    EXPECT_EQ(analysis.rangeTable(), kDefaultRange);
    EXPECT_EQ(logs.count(std::string("init default trackConfig.json use: ") + kDefaultText), 1);
}

TEST(TrackConfig, ValuesAreReadAndNumbersBecomeIntegersTowardZero) {
    struct Case {
        const char* text;
        int cacheNumber;
        TrackInfoAnalysis::RangeTable range;
        double z0;
    };
    // Case two turns 5.7 into 5, takes the integer 1 as z0, and gets an empty table, not the
    // default one, because "range" is absent. Case three turns 2.9 into 2 and ignores the text
    // after the closing brace. Case four repeats the key {0, 1}: the later Dist 7 replaces 1, and
    // a cacheNumber of 0 gives an empty cache.
    const Case cases[] = {
        {R"({"errCountLimit":10,"cacheNumber":5,"z0":1.5,"r":0.5,"range":[]})", 5, {}, 1.5},
        {R"({"errCountLimit":10,"cacheNumber":5.7,"z0":1,"r":0.5})", 5, {}, 1.0},
        {R"({"errCountLimit":10,"cacheNumber":1,"z0":2,"r":1,"range":[{"start":2.9,"end":3,"Dist":40}]} trailing)", 1,
         {{{2, 3}, 40}}, 2.0},
        {R"({"errCountLimit":1,"cacheNumber":0,"z0":2,"r":1,"range":[{"start":0,"end":1,"Dist":1},{"start":0,"end":1,"Dist":7}]})",
         0, {{{0, 1}, 7}}, 2.0},
    };
    for (const Case& c : cases) {
        writeConfig(c.text);
        // The capture has to be open before the constructor runs, as the file is read and reported
        // there.
        LogCapture logs;
        TrackInfoAnalysis analysis;
        EXPECT_EQ(analysis.cacheNumber(), c.cacheNumber) << c.text;
        EXPECT_EQ(analysis.cache().size(), size_t(c.cacheNumber)) << c.text;
        EXPECT_EQ(analysis.rangeTable(), c.range) << c.text;
        EXPECT_DOUBLE_EQ(analysis.z0(), c.z0);
        EXPECT_EQ(logs.count("Read trackConfig.json success"), 1);
        EXPECT_EQ(logs.count("configuration error"), 0) << c.text;
        EXPECT_EQ(readConfig(), c.text);  // never rewritten
    }
}

TEST(TrackConfig, MalformedFileIsAConfigurationErrorAndKeepsTheDefaults) {
    // The list covers text that is not JSON, a top level that is no object, a missing key, a
    // string in place of a number, a range entry that is no object or lacks "Dist", and a
    // cacheNumber that is negative or too large for an int.
    const char* const bad[] = {
        "",
        "{",
        "[1,2]",
        R"({"errCountLimit":10,"cacheNumber":5,"r":1})",  // z0 missing
        R"({"errCountLimit":"10","cacheNumber":5,"z0":2,"r":1})",
        R"({"errCountLimit":10,"cacheNumber":5,"z0":2,"r":1,"range":[3]})",
        R"({"errCountLimit":10,"cacheNumber":5,"z0":2,"r":1,"range":[{"start":0,"end":1}]})",
        R"({"errCountLimit":10,"cacheNumber":-1,"z0":2,"r":1})",
        R"({"errCountLimit":10,"cacheNumber":1e12,"z0":2,"r":1})",
    };
    for (const char* text : bad) {
        writeConfig(text);
        LogCapture logs;
        TrackInfoAnalysis analysis;
        EXPECT_EQ(logs.count("configuration error in trackConfig.json"), 1) << text;
        // Several bad texts carry a valid cacheNumber of 5 and errCountLimit of 10. Reading 3 and
        // 30 here shows that nothing is taken from a file that fails in a later part.
        EXPECT_EQ(analysis.cacheNumber(), 3) << text;
        EXPECT_EQ(analysis.errCountLimit(), 30) << text;
        EXPECT_DOUBLE_EQ(analysis.z0(), 2.0);
        EXPECT_DOUBLE_EQ(analysis.r(), 1.0);
        EXPECT_EQ(analysis.cache().size(), 3u);
        EXPECT_EQ(analysis.rangeTable(), kDefaultRange) << text;
        EXPECT_EQ(readConfig(), text);
    }
}

TEST(TrackConfig, WhatIsNotASmallShallowRegularFileIsRefusedAndLeftAlone) {
    namespace fs = std::filesystem;
    // The object is one level and the arrays add 40, so 41 levels exceed the limit of 32. The text
    // is short, well formed and has the four required keys, which leaves depth as the only ground
    // for refusal.
    const std::string deep = R"({"errCountLimit":1,"cacheNumber":5,"z0":2,"r":1,"x":)" + std::string(40, '[') +
                             std::string(40, ']') + "}";
    struct Case {
        const char* name;
        // A std::function because one case captures the local "deep". An ASSERT that fails inside
        // it leaves only the lambda, not the test.
        std::function<void()> plant;
        // The text expected right after the common prefix. 10 << 20 is 10485760 bytes and stops at
        // the size check, while one million brackets pass that check and stop at the depth check.
        const char* reason;
    } cases[] = {
        {"fifo", [] { ASSERT_EQ(::mkfifo(TrackInfoAnalysis::kFileName, 0600), 0); }, "not a regular file"},
        {"link to /dev/zero", [] { fs::create_symlink("/dev/zero", TrackInfoAnalysis::kFileName); }, "not a regular file"},
        {"ten megabytes of [", [] { writeConfig(std::string(10 << 20, '[')); }, "too large"},
        {"one million [", [] { writeConfig(std::string(1000000, '[')); }, "nested deeper than 32 levels"},
        {"forty levels", [&] { writeConfig(deep); }, "nested deeper than 32 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes a link itself, not what it points to, and does not fail on the first round when
        // there is nothing to remove.
        fs::remove(TrackInfoAnalysis::kFileName);
        c.plant();
        // symlink_status does not follow the link, so the /dev/zero case is recorded as a link.
        // file_size is asked only for a regular file, since it reports an error for a fifo.
        const fs::file_status before = fs::symlink_status(TrackInfoAnalysis::kFileName);
        const auto sizeBefore = fs::is_regular_file(before) ? fs::file_size(TrackInfoAnalysis::kFileName) : 0;
        // Read after plant(), because building the ten-megabyte string raises the peak as well and
        // must not count against the constructor.
        const long peakBefore = peakKiB();
        ::alarm(20);  // a blocking open ends the test instead of hanging it
        LogCapture logs;
        TrackInfoAnalysis analysis;
        ::alarm(0);
        // Refused before the parser builds anything of size.
        EXPECT_LT(peakKiB() - peakBefore, 16 * 1024);
        EXPECT_EQ(logs.count(std::string("configuration error in trackConfig.json: ") + c.reason), 1);
        // A refused file must not be taken for a missing one, which would start the writing of
        // defaults over it.
        EXPECT_EQ(logs.count("init default trackConfig.json"), 0);
        EXPECT_EQ(analysis.cacheNumber(), 3);
        EXPECT_EQ(analysis.rangeTable(), kDefaultRange);
        EXPECT_EQ(fs::symlink_status(TrackInfoAnalysis::kFileName).type(), before.type());
        if (fs::is_regular_file(before)) {
            EXPECT_EQ(fs::file_size(TrackInfoAnalysis::kFileName), sizeBefore);
        }
    }
    fs::remove(TrackInfoAnalysis::kFileName);
}

TEST(TrackConfig, DefaultsAreNeverWrittenThroughALink) {
    namespace fs = std::filesystem;
    const fs::path target = fs::absolute("elsewhere.json");
    // The link dangles: a check that follows it finds no file, yet the name is taken. Opening it
    // plainly for writing would create the target.
    fs::create_symlink(target, TrackInfoAnalysis::kFileName);
    LogCapture logs;
    TrackInfoAnalysis analysis;
    EXPECT_EQ(analysis.rangeTable(), kDefaultRange);
    EXPECT_EQ(logs.count("trackConfig.json could not be written"), 1);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(TrackInfoAnalysis::kFileName)));
    fs::remove(TrackInfoAnalysis::kFileName);
}

TEST(TrackConfig, DefaultFileIsCreatedWithTheUsualMode) {
    ::umask(022);
    TrackInfoAnalysis analysis;
    struct stat st {};
    ASSERT_EQ(::stat(TrackInfoAnalysis::kFileName, &st), 0);
    // A create mode of 0666 under umask 022 gives 0644; the 0777 mask drops the file type bits
    // from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}
