/*
 * Checks how the configuration object loads, repairs, merges and writes its JSON file, what it
 * prints meanwhile, and the JSON text form beneath it. The table cases go through runInChild,
 * which prepares a folder, names the case in environment variables and starts this binary again.
 * In that child the global environment finds the variables, looks the case's steps up by name,
 * runs them on a fresh configuration object and exits before a test body starts. The parent then
 * compares the file, the captured output and the returned text with the table row. The other tests
 * stay in this process and use a counting fake file, several threads, or the JSON reader and
 * writer directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/console_output.h"
#include "base/json11_reader.h"
#include "base/json11_writer.h"
#include "base/kelo_config.h"
#include "base/logging.h"
#include "support/child_environment.h"
#include "support/hang_guard.h"
#include "support/isolation.h"
#include "support/planted_entries.h"
#include "support/test_process.h"

using kelo::KeloConfig;
using kelo::test::PlantableKind;
using kelo::test::PlantedEntry;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// The exact text expected whenever the object falls back to its defaults: members sorted by name,
// one space after each colon and comma. Only bPermitHttp is on, so switches() gives "0001" for it.
const std::string kDefaults =
    R"({"bCellingMode": false, "bDebugApp": false, "bLogPackLost": false, "bPermitHttp": true})";
// Laid out over several lines on purpose: the writer produces the one-line form, so finding this
// text unchanged afterwards proves that loading an acceptable file does not rewrite it.
const std::string kFourDebugOn =
    "{\n  \"bCellingMode\": false,\n  \"bDebugApp\": true,\n  \"bLogPackLost\": false,\n  \"bPermitHttp\": true\n}\n";
// GBK text as a sibling program stores it: not UTF-8.
const std::string kGbk = "\xC4\xE3\xBA\xC3";

// An absent file and an empty one stay distinct: nullopt for the first, "" for the second. The
// tables rely on this to tell "no file was created" from "an empty file was left".
std::optional<std::string> readFile(const fs::path& path) {
    if (!fs::is_regular_file(path)) return std::nullopt;  // a planted FIFO would block the open
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The stream is a temporary, so it is flushed and closed at the end of its statement, before a
// child can open the file.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// What a case does with the process's configuration object; what it
// returns is the case's result.
using Steps = std::function<std::string(KeloConfig&)>;

// The configuration object is created once per process, so every case runs
// in a child of its own (this binary again, its test alone) with its own
// configuration folder: <dir>/config, named to the child by these variables.
// The child's standard output goes to <dir>/stdout.txt and what the steps
// return to <dir>/result.txt.
constexpr const char* kCaseVariable = "KELO_CONFIG_CASE";
constexpr const char* kCaseFolderVariable = "KELO_CONFIG_CASE_FOLDER";

// What the parent compares once the child has ended. fileText is nullopt when no regular file is
// left under the name, and planted has a value only for a run that was given a plant function.
struct ChildRun {
    fs::path configFile;
    std::optional<std::string> fileText;
    std::string stdoutText;
    std::string result;
    std::optional<PlantedEntry> planted;
};

// plant, when given, puts something other than a text file under the name.
// The child finds the case's steps by its name (caseSteps, below).
ChildRun runInChild(const std::string& name, const std::optional<std::string>& fileBefore,
                    const std::function<PlantedEntry(const std::string&)>& plant = {}) {
    // The name serves both as folder name and as lookup key in the child. It must therefore be
    // unique across all three tables: caseSteps returns the first match, so a duplicate would run
    // another row's steps.
    const fs::path dir = fs::path(kelo::test::isolatedRoot()) / ("case-" + name);
    fs::create_directories(dir / "config");
    const fs::path configFile =
        fs::path(kelo::test::configHomeAsNamed((dir / "config").string())) / "KeloSDK" / "keloConfig.json";
    // With neither a file nor a plant, the KeloSDK folder is not created here, so the object under
    // test also meets a missing folder.
    if (fileBefore) writeFile(configFile, *fileBefore);
    ChildRun run;
    if (plant) {
        fs::create_directories(configFile.parent_path());
        run.planted = plant(configFile.string());
    }
    // Needs a running test, since the current test's name becomes the child's filter. The filter
    // has to match a test because googletest sets up its global environments only when there is
    // something to run.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    kelo::test::setVariable(kCaseVariable, name);
    kelo::test::setVariable(kCaseFolderVariable, dir.string());
    const int status = kelo::test::runSelf(
        {"config_test", std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name(), "--gtest_brief=1"});
    // Later child processes would inherit these values and take themselves for this case. Emptying
    // them is enough, as CaseChild treats an empty variable like an absent one.
    kelo::test::setVariable(kCaseVariable, "");
    kelo::test::setVariable(kCaseFolderVariable, "");
    // A failed child is reported but the run goes on, so the comparisons that follow show how far
    // it got. Status 3 or 4 comes from runCase.
    EXPECT_EQ(status, 0) << name;
    run.configFile = configFile;
    run.fileText = readFile(configFile);
    run.stdoutText = readFile(dir / "stdout.txt").value_or("");
    run.result = readFile(dir / "result.txt").value_or("");
    return run;
}

// What the object prints when it cannot open its file: at first use it goes
// on with the defaults, a generic set is dropped.
enum class Printed { kNothing, kAtFirstUse, kOnSet, kAtFirstUseThenOnSet };
// Builds the whole expected output, not a fragment. For kAtFirstUseThenOnSet that is three lines:
// the open failure, the line about default settings, and the open failure again from the setter.
std::string printedText(Printed printed, const fs::path& file) {
    const std::string cannotOpen = "Can not open: " + file.string() + "\n";
    switch (printed) {
        case Printed::kNothing: return "";
        case Printed::kAtFirstUse: return cannotOpen + "Using the default settings\n";
        case Printed::kOnSet: return cannotOpen;
        case Printed::kAtFirstUseThenOnSet:
            return printedText(Printed::kAtFirstUse, file) + printedText(Printed::kOnSet, file);
    }
    return "?";
}

// One digit per switch in the order of the list, so "0101" means bDebugApp and bPermitHttp are on
// and the other two are off.
std::string switches(KeloConfig& c) {
    std::string r;
    for (const char* key : {"bCellingMode", "bDebugApp", "bLogPackLost", "bPermitHttp"}) r += c.readBool(key) ? '1' : '0';
    return r;
}

// One row: the file before, the steps, then the expected file, returned text and output. The file
// is compared byte for byte, so layout and member order count as well.
struct FirstUseCase {
    std::string name;
    std::optional<std::string> before;  // nullopt: no file (and no folder)
    Steps steps;
    std::optional<std::string> after;  // nullopt: no file
    std::string result;
    Printed printed;
};

// The rows expect a file to be adopted when it is strict JSON and an object with enough members:
// four and five pass, one does not. The array has five elements, so only its type rules it out. A
// member of the wrong type does not spoil the file: "bDebugApp": 1 stays as written and reads as
// false. A rejected file is replaced by the defaults without a message; only a file that cannot be
// opened prints one.
std::vector<FirstUseCase> firstUseCases() {
    return {
        {"missing", std::nullopt, switches, kDefaults, "0001", Printed::kAtFirstUse},
        {"one-member", R"({"bDebugApp": true})", switches, kDefaults, "0001", Printed::kNothing},
        {"four-keys-adopted", kFourDebugOn, switches, kFourDebugOn, "0101", Printed::kNothing},
        {"not-json", "bDebugApp = true", switches, kDefaults, "0001", Printed::kNothing},
        {"empty", "", switches, kDefaults, "0001", Printed::kNothing},
        {"not-object", "[true, true, true, true, true]", switches, kDefaults, "0001", Printed::kNothing},
        {"trailing-text", kFourDebugOn + "x", switches, kDefaults, "0001", Printed::kNothing},
        {"comment", "/* on */" + kFourDebugOn, switches, kDefaults, "0001", Printed::kNothing},
        {"trailing-comma", R"({"bCellingMode": false, "bDebugApp": true, "bLogPackLost": false, "bPermitHttp": true,})",
         switches, kDefaults, "0001", Printed::kNothing},
        {"number-reads-false", R"({"bCellingMode": false, "bDebugApp": 1, "bLogPackLost": false, "bPermitHttp": true})",
         switches, R"({"bCellingMode": false, "bDebugApp": 1, "bLogPackLost": false, "bPermitHttp": true})", "0001",
         Printed::kNothing},
        {"five-members-gbk",
         R"({"bCellingMode": true, "bDebugApp": false, "bLogPackLost": false, "bPermitHttp": true, "sName": ")" + kGbk +
             "\"}",
         [](KeloConfig& c) { return switches(c) + ":" + c.readString("sName").value_or("?"); },
         R"({"bCellingMode": true, "bDebugApp": false, "bLogPackLost": false, "bPermitHttp": true, "sName": ")" + kGbk +
             "\"}",
         "1001:" + kGbk, Printed::kNothing},
        {"set-int-then-bool", kDefaults,
         [](KeloConfig& c) {
             // The two setters follow each other to show that setBool writes out the whole object:
             // iCount, added by the generic setter, must still be in the file afterwards.
             c.setValue("iCount", 42);
             c.setBool("bDebugApp", true);
             return switches(c);
         },
         R"({"bCellingMode": false, "bDebugApp": true, "bLogPackLost": false, "bPermitHttp": true, "iCount": 42})",
         "0101", Printed::kNothing},
        {"set-merges-file-changes", kDefaults,
         [](KeloConfig& c) {
             // Another program switched the ceiling mode on meanwhile.
             std::ofstream(c.path()) << R"({"bCellingMode": true, "bDebugApp": false, "bLogPackLost": false, "bPermitHttp": true})";
             // The generic setter reads the file again before it adds its value, so the other
             // program's bCellingMode shows up both in memory ("1001") and in the written file.
             c.setValue("dScale", 0.5);
             return switches(c);
         },
         R"({"bCellingMode": true, "bDebugApp": false, "bLogPackLost": false, "bPermitHttp": true, "dScale": 0.5})",
         "1001", Printed::kNothing},
        {"set-dropped-when-file-shrank", kDefaults,
         [](KeloConfig& c) {
             // One member is too few for the reread to be accepted. The set is then dropped
             // without a message, the file stays as the other program left it, and memory keeps
             // its earlier values, hence "0001" although the file says bDebugApp is true.
             std::ofstream(c.path()) << R"({"bDebugApp": true})";
             c.setValue("sName", "x");
             return switches(c) + ":" + c.readString("sName").value_or("none");
         },
         R"({"bDebugApp": true})", "0001:none", Printed::kNothing},
        {"set-bool-does-not-reread", kDefaults,
         [](KeloConfig& c) {
             // setBool writes the copy in memory without reading first. The two switches turned on
             // here are therefore overwritten with false, and with bPermitHttp off as well the
             // result is "0000".
             std::ofstream(c.path()) << R"({"bCellingMode": true, "bDebugApp": false, "bLogPackLost": true, "bPermitHttp": true})";
             c.setBool("bPermitHttp", false);
             return switches(c);
         },
         R"({"bCellingMode": false, "bDebugApp": false, "bLogPackLost": false, "bPermitHttp": false})", "0000",
         Printed::kNothing},
        {"set-string-file-deleted", kDefaults,
         [](KeloConfig& c) {
             // With the file gone the generic setter cannot reread it, so it prints the open
             // failure, drops the value and does not create the file anew.
             fs::remove(c.path());
             c.setValue("sName", "abc");
             return switches(c) + ":" + c.readString("sName").value_or("none");
         },
         std::nullopt, "0001:none", Printed::kOnSet},
    };
}

// Later uses and readers do not go back to the file.
std::string switchesThrice(KeloConfig& c) {
    // Three rounds of four digits, so the defaults give "000100010001". The expected output holds
    // the failure message once, which shows that the later rounds did not try the file again.
    std::string r = switches(c);
    r += switches(KeloConfig::instance()) + switches(KeloConfig::instance());
    return r;
}

// The generic setter still reads the file first, and drops the value when
// that fails.
std::string setFrameKey(KeloConfig& c) {
    c.setValue("sFrameKey", "00112233445566778899aabbccddeeff");
    return c.readString("sFrameKey").value_or("none");
}

// There is no expected file text here: a planted entry has to survive untouched, and the row
// without one must end with the defaults.
struct PlantedCase {
    std::string name;
    std::optional<std::string> before;
    std::optional<PlantableKind> kind;  // planted under the file's name, and kept in place
    Steps steps;
    std::string result;
    Printed printed;
};

// The oversized row is valid JSON with just two members, so its text alone would also lead to the
// defaults, but silently. The expected open-failure message is what shows that it was refused for
// its size.
std::vector<PlantedCase> plantedCases() {
    std::vector<PlantedCase> cases;
    for (const PlantableKind& kind : kelo::test::plantableKinds())
        cases.push_back({kind.name, std::nullopt, kind, switchesThrice, "000100010001", Printed::kAtFirstUse});
    // Far larger than any real file: unreadable, so replaced by the defaults.
    cases.push_back({"two-mebibytes", "{\"bDebugApp\": true, \"s\": \"" + std::string(2 << 20, 'x') + "\"}",
                     std::nullopt, switchesThrice, "000100010001", Printed::kAtFirstUse});
    // One kind is enough for the setter, whose failure follows the one at first use. The list of
    // kinds must not be empty, or front() is undefined.
    const PlantableKind first = kelo::test::plantableKinds().front();
    cases.push_back({first.name + "-set", std::nullopt, first, setFrameKey, "none", Printed::kAtFirstUseThenOnSet});
    return cases;
}

// "bConsoleOutput" (absent: on) in a file of the four switches.
std::string withConsoleOutput(const std::string& value) {
    // The value is pasted in as raw JSON, so "0" yields a number and not a string.
    return R"({"bCellingMode": false, "bConsoleOutput": )" + value +
           R"(, "bDebugApp": false, "bLogPackLost": false, "bPermitHttp": true})";
}

// Sends one line by each route, the plain print and the logger, with different words so that the
// parent can check them separately.
void printBoth(const char* tag) {
    kelo::consolePrintf("printed %s\n", tag);
    kelo::log::logHandle()->info("logged {}", tag);
}

// These steps return nothing, since the case is judged by its output alone; caseSteps wraps them
// to return an empty string.
struct ConsoleCase {
    std::string name;
    std::optional<std::string> before;
    std::function<void(KeloConfig&)> steps;
    std::vector<std::string> shown;  // tags that reach standard output
};

std::vector<ConsoleCase> consoleCases() {
    return {
        {"absent", kDefaults, [](KeloConfig&) { printBoth("a"); }, {"a"}},
        {"on", withConsoleOutput("true"), [](KeloConfig&) { printBoth("a"); }, {"a"}},
        {"off", withConsoleOutput("false"), [](KeloConfig&) { printBoth("a"); }, {}},
        {"not-a-switch", withConsoleOutput("0"), [](KeloConfig&) { printBoth("a"); }, {"a"}},
        {"off-then-on-by-the-generic-setter", kDefaults,
         [](KeloConfig& c) {
             // The switch must act at once, without a restart: "a" falls in the silent stretch and
             // "b" after it, so only "b" is expected.
             c.setValue("bConsoleOutput", false);
             printBoth("a");
             c.setValue("bConsoleOutput", true);
             printBoth("b");
         },
         {"b"}},
        {"off-by-the-fixed-setter", kDefaults,
         [](KeloConfig& c) {
             // The key is not in the file at this point, so this also covers setBool adding a
             // switch that was absent.
             c.setBool("bConsoleOutput", false);
             printBoth("a");
         },
         {}},
        {"off-silences-the-configuration-too", withConsoleOutput("false"),
         [](KeloConfig& c) {
             // Removing the file makes the setter hit its open failure, the one line the
             // configuration itself would print here. The output is expected to stay empty.
             fs::remove(c.path());
             c.setValue("sName", "x");
         },
         {}},
    };
}

// The steps of the case a child was started for, from the tables above.
std::optional<Steps> caseSteps(const std::string& name) {
    // A function cannot be handed to another process, so only the name travels and the child
    // rebuilds the same tables to find it.
    for (const auto& c : firstUseCases())
        if (c.name == name) return c.steps;
    for (const auto& c : plantedCases())
        if (c.name == name) return c.steps;
    for (const auto& c : consoleCases()) {
        if (c.name == name) {
            // The steps are captured by copy because the table is a temporary that is gone once
            // this function returns; a reference would dangle.
            return [steps = c.steps](KeloConfig& config) {
                steps(config);
                return std::string();
            };
        }
    }
    return std::nullopt;
}

// In a child of runInChild: its case's steps, before any test runs, then
// the end of the process (status 3 when the steps threw, 4 for a case of no
// table).
[[noreturn]] void runCase(const std::string& name, const fs::path& dir) {
    // A blocked open or a runaway read ends the child instead of the run.
    kelo::test::HangGuard guard;
    // Both redirections must come before the first use of KeloConfig::instance(), which reads the
    // file and may print while it is being created.
    kelo::test::pointConfigHomeAt((dir / "config").string());
    kelo::test::redirectStandardOutputTo((dir / "stdout.txt").string());
    int status = 4;
    if (std::optional<Steps> steps = caseSteps(name)) {
        try {
            // The object is created inside the try block too, so an exception from its first load
            // ends in status 3 just like one from the steps.
            std::string result = (*steps)(KeloConfig::instance());
            std::ofstream(dir / "result.txt") << result;
            status = 0;
        } catch (...) {
            status = 3;
        }
    }
    // _Exit flushes no stdio buffers, so without this the last printed lines could be missing from
    // stdout.txt.
    std::fflush(stdout);
    // _Exit also skips exit handlers and static destructors, so any cleanup left to them would not
    // happen. The folder is removed by hand.
    kelo::test::removeIsolatedFolder(kelo::test::isolatedRoot());
    std::_Exit(status);
}

// Googletest calls SetUp before the first test. In a case child it does not return, because
// runCase ends the process; in an ordinary run the variables are absent or empty and nothing
// happens. Googletest owns the registered object and deletes it.
class CaseChild final : public ::testing::Environment {
public:
    void SetUp() override {
        const char* name = std::getenv(kCaseVariable);
        const char* folder = std::getenv(kCaseFolderVariable);
        if (name && *name && folder && *folder) runCase(name, folder);
    }
};
::testing::Environment* const gCaseChild = ::testing::AddGlobalTestEnvironment(new CaseChild);
}  // namespace

TEST(KeloConfig, FirstUseTable) {
    for (const auto& c : firstUseCases()) {
        SCOPED_TRACE(c.name);
        ChildRun run = runInChild(c.name, c.before);
        // Both sides are optional, so a row with nullopt passes only when no file exists, and a
        // row with text only when one does.
        EXPECT_EQ(run.fileText, c.after);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.stdoutText, printedText(c.printed, run.configFile));
    }
}

TEST(KeloConfig, PlantedFilesAreRefusedAtOnceAndReadOnce) {
    for (const auto& c : plantedCases()) {
        SCOPED_TRACE(c.name);
        // Rows without a kind pass an empty function, which runInChild takes as nothing to plant.
        ChildRun run = runInChild(c.name, c.before, c.kind ? c.kind->plant : nullptr);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.stdoutText, printedText(c.printed, run.configFile));
        if (run.planted) {
            // The file text cannot be compared here, since readFile refuses whatever is not a
            // regular file. The planted entry is asked instead.
            EXPECT_TRUE(run.planted->leftInPlace());
        } else {
            EXPECT_EQ(run.fileText, kDefaults);
        }
    }
}

// "bConsoleOutput" (absent: on) silences the printed lines, the console
// logger and the configuration's own line, from the file or set at run time.
TEST(KeloConfig, ConsoleOutputTable) {
    for (const auto& c : consoleCases()) {
        SCOPED_TRACE(c.name);
        ChildRun run = runInChild(c.name, c.before);
        std::string expected;
        for (const std::string& tag : c.shown) expected += "printed " + tag + "\n";
        std::string printed;
        size_t logged = 0;
        std::istringstream lines(run.stdoutText);
        // Printed lines must start with their word and match in text and order. Logged lines may
        // carry the logger's own prefix, so the word is looked for anywhere in the line and only
        // the number of hits is checked.
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("printed ", 0) == 0) printed += line + "\n";
            logged += line.find("logged ") != std::string::npos;
        }
        EXPECT_EQ(printed, expected) << run.stdoutText;
        EXPECT_EQ(logged, c.shown.size()) << run.stdoutText;
        // The loop above ignores lines of other kinds. A silent case therefore also demands wholly
        // empty output, which would catch the configuration's "Can not open" line.
        if (c.shown.empty()) {
            EXPECT_EQ(run.stdoutText, "");
        }
    }
}

namespace {
// A file whose reading fails the way an endless one would.
class CountingFile final : public kelo::IConfigFile {
public:
    enum class Read { Throw, Fail, Defaults };
    // The configuration takes ownership of this object, so the test counts through references to
    // its own variables. These must outlive the configuration.
    CountingFile(Read how, int& reads, int& writes) : m_How(how), m_Reads(reads), m_Writes(writes) {}
    const std::string& path() const override { return m_Path; }
    std::optional<std::string> read() override {
        ++m_Reads;
        if (m_How == Read::Throw) throw std::bad_alloc();
        if (m_How == Read::Fail) return std::nullopt;
        return kDefaults;
    }
    // The text is discarded, so a later read still answers as m_How says, whatever was written.
    void write(std::string_view) override { ++m_Writes; }

private:
    Read m_How;
    int& m_Reads;
    int& m_Writes;
    std::string m_Path = "counted.json";
};
}  // namespace

// A failed first load must not escape the constructor: the defaults apply and are written back
// once. A good load writes nothing. Afterwards setBool causes no read, while setValue causes
// exactly one more.
TEST(KeloConfig, AFailedLoadAtConstructionLeavesTheDefaultsAndReadsOnce) {
    using Read = CountingFile::Read;
    struct Case {
        Read how;
        int writesAtConstruction;
        int readsAfterSet;  // the generic setter reads once more
        std::string setValue;
    } cases[] = {
        {Read::Throw, 1, 2, "none"},
        {Read::Fail, 1, 2, "none"},
        {Read::Defaults, 0, 2, "v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.how));
        int reads = 0, writes = 0;
        std::optional<KeloConfig> config;
        // The optional lets the construction sit inside the assertion while the object stays in
        // scope for the checks below.
        ASSERT_NO_THROW(config.emplace(std::make_unique<CountingFile>(c.how, reads, writes)));
        EXPECT_EQ(switches(*config), "0001");
        EXPECT_EQ(reads, 1);
        EXPECT_EQ(writes, c.writesAtConstruction);
        config->setBool("bDebugApp", true);
        EXPECT_EQ(reads, 1);
        // The same exception that the constructor absorbs passes through the generic setter to its
        // caller, and the value is not kept.
        if (c.how == Read::Throw) {
            EXPECT_THROW(config->setValue("sName", "v"), std::bad_alloc);
        } else {
            config->setValue("sName", "v");
        }
        EXPECT_EQ(reads, c.readsAfterSet);
        EXPECT_EQ(config->readString("sName").value_or("none"), c.setValue);
    }
}

// Each setter call rewrites the whole file, so an unguarded interleaving could lose another
// thread's member or leave broken JSON. The final file must parse and hold the last value of every
// thread.
TEST(KeloConfig, ConcurrentSettersAndReadersKeepTheFileWhole) {
    KeloConfig& config = KeloConfig::instance();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&config, t] {
            for (int i = 0; i < 50; ++i) {
                config.setValue("iThread" + std::to_string(t), i);
                config.setBool("bDebugApp", i % 2 == 0);
                (void)config.readBool("bDebugApp");
            }
        });
    }
    for (auto& th : threads) th.join();
    auto parsed = kelo::json11::parse(readFile(config.path()).value_or(""));
    ASSERT_TRUE(parsed);
    // Four switches plus iThread0 to iThread3. The count takes it that this process's file began
    // with the four switches alone.
    EXPECT_EQ(parsed->size(), 8u);
    for (int t = 0; t < 4; ++t) EXPECT_EQ((*parsed)["iThread" + std::to_string(t)], 49);
}

// Keys are sorted by byte value, so "B" comes before "a" and "é" last. Integers outside the 32-bit
// range are written as doubles with 17 significant digits: 9007199254740993 has no exact double
// and becomes 9007199254740992. Values that are not finite become null. Bytes that are not UTF-8
// pass through unchanged, while U+2028 and U+2029 are escaped and their neighbour U+202A is not.
TEST(Json11Writer, CompactFormTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        json value;
        std::string text;
    } cases[] = {
        {json::object(), "{}"},
        {json::array(), "[]"},
        {json(nullptr), "null"},
        {json::array({1, 2}), "[1, 2]"},
        {json::object({{"b", 1}, {"B", 2}, {"a", true}, {"\xC3\xA9", false}, {"", 0}}),
         R"({"": 0, "B": 2, "a": true, "b": 1, "é": false})"},
        {json::object({{"a", json::array({1, 2.5, "x", nullptr, json::object({{"b", json::array()}})})}, {"c", json::object()}}),
         R"({"a": [1, 2.5, "x", null, {"b": []}], "c": {}})"},
        {json(42), "42"},
        {json(-7), "-7"},
        {json(2147483647), "2147483647"},
        {json(int64_t(-2147483648LL)), "-2147483648"},
        {json(int64_t(2147483648LL)), "2147483648"},
        {json(uint64_t(9007199254740993ULL)), "9007199254740992"},
        {json(std::numeric_limits<int64_t>::min()), "-9.2233720368547758e+18"},
        {json(0.1), "0.10000000000000001"},
        {json(100.0), "100"},
        {json(0.5), "0.5"},
        {json(-0.0), "-0"},
        {json(1e300), "1.0000000000000001e+300"},
        {json(1.5e-7), "1.4999999999999999e-07"},
        {json(nan), "null"},
        {json(-inf), "null"},
        {json::array({inf, 1}), "[null, 1]"},
        {json("a\"b\\c\b\f\n\r\t/"), R"("a\"b\\c\b\f\n\r\t/")"},
        {json(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\x7f\""},
        {json(std::string("\0z", 2)), R"("\u0000z")"},
        {json(kGbk), "\"" + kGbk + "\""},
        {json("\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xAA"), "\"\\u2028|\\u2029|\xE2\x80\xAA\""},
    };
    for (const auto& c : cases) EXPECT_EQ(kelo::json11::dump(c.value), c.text);
    // The configuration's own serializer has to give the same form, since the file comparisons in
    // the other tests depend on it.
    EXPECT_EQ(KeloConfig::serialize(json::object({{"x", 1}})), R"({"x": 1})");
}

// Of two equal keys the later one wins. 1E400 overflows to infinity and so comes back as null. The
// 100000 open brackets must end in a refusal and not exhaust the stack. The last row passes its
// length explicitly, as the NUL after the braces would otherwise be cut off and the text would be
// valid.
TEST(Json11Reader, GrammarTable) {
    struct Case {
        std::string text;
        std::optional<std::string> dumped;  // nullopt: a syntax error
    } cases[] = {
        {R"({"a": 1})", R"({"a": 1})"},
        {" \r\n\t{\"a\":1} \n", R"({"a": 1})"},
        {R"({"a":1,"a":2})", R"({"a": 2})"},
        {R"([1.5e2, -0, 0.25, 123456789, 1234567890, -123456789, 1E400])", "[150, 0, 0.25, 123456789, 1234567890, -123456789, null]"},
        {R"("\u00e9\ud83d\ude00\/")", "\"\xC3\xA9\xF0\x9F\x98\x80/\""},
        {"\"" + kGbk + "\"", "\"" + kGbk + "\""},
        {"[true, false, null]", "[true, false, null]"},
        {"", std::nullopt},
        {"{\"a\": 1} x", std::nullopt},
        {"// c\n{}", std::nullopt},
        {"{} /* c */", std::nullopt},
        {R"({"a": 1,})", std::nullopt},
        {"[1,]", std::nullopt},
        {"[01]", std::nullopt},
        {"[1.]", std::nullopt},
        {"[1e]", std::nullopt},
        {"[+1]", std::nullopt},
        {"nul", std::nullopt},
        {"{'a': 1}", std::nullopt},
        {"{\"a\" 1}", std::nullopt},
        {"\"tab\there\"", std::nullopt},
        {R"("\x")", std::nullopt},
        {R"("\u12")", std::nullopt},
        {"\"open", std::nullopt},
        {"[", std::nullopt},
        {std::string(100000, '['), std::nullopt},
        {std::string("{}\0", 3), std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = kelo::json11::parse(c.text);
        std::optional<std::string> dumped;
        if (parsed) dumped = kelo::json11::dump(*parsed);
        // Only the first 40 characters go into the message, which keeps the bracket row readable
        // when it fails.
        EXPECT_EQ(dumped, c.dumped) << c.text.substr(0, 40);
    }
    // The dumped text cannot show this difference, since both kinds print the same digits. The
    // ten-digit 1234567890 is kept as a double although it would fit a 32-bit integer.
    auto ints = kelo::json11::parse("[7, 1234567890]");
    ASSERT_TRUE(ints);
    EXPECT_TRUE((*ints)[0].is_number_integer());
    EXPECT_TRUE((*ints)[1].is_number_float());
}
