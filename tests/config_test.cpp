#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "base/console_output.h"
#include "base/json11_reader.h"
#include "base/json11_writer.h"
#include "base/kelo_config.h"
#include "base/logging.h"
#include "support/isolation.h"

using kelo::KeloConfig;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {
const std::string kDefaults =
    R"({"bCellingMode": false, "bDebugApp": false, "bLogPackLost": false, "bPermitHttp": true})";
const std::string kFourDebugOn =
    "{\n  \"bCellingMode\": false,\n  \"bDebugApp\": true,\n  \"bLogPackLost\": false,\n  \"bPermitHttp\": true\n}\n";
// GBK text as a sibling program stores it: not UTF-8.
const std::string kGbk = "\xC4\xE3\xBA\xC3";

std::optional<std::string> readFile(const fs::path& path) {
    if (!fs::is_regular_file(path)) return std::nullopt;  // a planted FIFO would block the open
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The configuration object is created once per process, so every case runs
// in a child with its own configuration folder. The child's standard output
// goes to <dir>/stdout.txt and what `steps` returns to <dir>/result.txt.
struct ChildRun {
    fs::path configFile;
    std::optional<std::string> fileText;
    std::string stdoutText;
    std::string result;
};

// plant, when given, puts something other than a text file under the name.
ChildRun runInChild(const std::string& name, const std::optional<std::string>& fileBefore,
                    const std::function<std::string(KeloConfig&)>& steps,
                    const std::function<void(const fs::path&)>& plant = {}) {
    const fs::path dir = fs::path(kelo::test::isolatedRoot()) / ("case-" + name);
    const fs::path configFile = dir / "config" / "KeloSDK" / "keloConfig.json";
    fs::create_directories(dir / "config");
    if (fileBefore) writeFile(configFile, *fileBefore);
    if (plant) {
        fs::create_directories(configFile.parent_path());
        plant(configFile);
    }
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // A blocked open or a runaway read ends the child instead of the run.
        ::alarm(20);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        int out = ::open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        try {
            std::string result = steps(KeloConfig::instance());
            std::ofstream(dir / "result.txt") << result;
        } catch (...) {
            _exit(3);
        }
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " status " << status;
    return {configFile, readFile(configFile), readFile(dir / "stdout.txt").value_or(""),
            readFile(dir / "result.txt").value_or("")};
}

// What the object prints when it cannot open its file: at first use it goes
// on with the defaults, a generic set is dropped.
enum class Printed { kNothing, kAtFirstUse, kOnSet };
std::string printedText(Printed printed, const fs::path& file) {
    const std::string cannotOpen = "Can not open: " + file.string() + "\n";
    switch (printed) {
        case Printed::kNothing: return "";
        case Printed::kAtFirstUse: return cannotOpen + "Using the default settings\n";
        case Printed::kOnSet: return cannotOpen;
    }
    return "?";
}

std::string switches(KeloConfig& c) {
    std::string r;
    for (const char* key : {"bCellingMode", "bDebugApp", "bLogPackLost", "bPermitHttp"}) r += c.readBool(key) ? '1' : '0';
    return r;
}
}  // namespace

TEST(KeloConfig, FirstUseTable) {
    struct Case {
        std::string name;
        std::optional<std::string> before;  // nullopt: no file (and no folder)
        std::function<std::string(KeloConfig&)> steps;
        std::optional<std::string> after;  // nullopt: no file
        std::string result;
        Printed printed;
    };
    const Case cases[] = {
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
             c.setValue("dScale", 0.5);
             return switches(c);
         },
         R"({"bCellingMode": true, "bDebugApp": false, "bLogPackLost": false, "bPermitHttp": true, "dScale": 0.5})",
         "1001", Printed::kNothing},
        {"set-dropped-when-file-shrank", kDefaults,
         [](KeloConfig& c) {
             std::ofstream(c.path()) << R"({"bDebugApp": true})";
             c.setValue("sName", "x");
             return switches(c) + ":" + c.readString("sName").value_or("none");
         },
         R"({"bDebugApp": true})", "0001:none", Printed::kNothing},
        {"set-bool-does-not-reread", kDefaults,
         [](KeloConfig& c) {
             std::ofstream(c.path()) << R"({"bCellingMode": true, "bDebugApp": false, "bLogPackLost": true, "bPermitHttp": true})";
             c.setBool("bPermitHttp", false);
             return switches(c);
         },
         R"({"bCellingMode": false, "bDebugApp": false, "bLogPackLost": false, "bPermitHttp": false})", "0000",
         Printed::kNothing},
        {"set-string-file-deleted", kDefaults,
         [](KeloConfig& c) {
             fs::remove(c.path());
             c.setValue("sName", "abc");
             return switches(c) + ":" + c.readString("sName").value_or("none");
         },
         std::nullopt, "0001:none", Printed::kOnSet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildRun run = runInChild(c.name, c.before, c.steps);
        EXPECT_EQ(run.fileText, c.after);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.stdoutText, printedText(c.printed, run.configFile));
    }
}

TEST(KeloConfig, PlantedFilesAreRefusedAtOnceAndReadOnce) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> plant;
        bool keptInPlace;  // the planted entry is still there afterwards
        std::optional<std::string> after;
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true, std::nullopt},
        {"link-to-dev-zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, true, std::nullopt},
        // Far larger than any real file: unreadable, so replaced by the defaults.
        {"two-mebibytes",
         [](const fs::path& p) { writeFile(p, "{\"bDebugApp\": true, \"s\": \"" + std::string(2 << 20, 'x') + "\"}"); },
         false, kDefaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildRun run = runInChild(
            c.name, std::nullopt,
            [](KeloConfig& c) {
                std::string r = switches(c);
                // Later uses and readers do not go back to the file.
                r += switches(KeloConfig::instance()) + switches(KeloConfig::instance());
                return r;
            },
            c.plant);
        EXPECT_EQ(run.result, "000100010001");
        EXPECT_EQ(run.stdoutText, printedText(Printed::kAtFirstUse, run.configFile));
        if (c.keptInPlace) {
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(run.configFile)));
        } else {
            EXPECT_EQ(run.fileText, c.after);
        }
    }
    // The generic setter still reads the file first, and drops the value
    // when that fails.
    ChildRun set = runInChild(
        "fifo-set", std::nullopt,
        [](KeloConfig& c) {
            c.setValue("sFrameKey", "00112233445566778899aabbccddeeff");
            return c.readString("sFrameKey").value_or("none");
        },
        [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); });
    EXPECT_EQ(set.result, "none");
    EXPECT_EQ(set.stdoutText,
              printedText(Printed::kAtFirstUse, set.configFile) + printedText(Printed::kOnSet, set.configFile));
}

// "bConsoleOutput" (absent: on) silences the printed lines, the console
// logger and the configuration's own line, from the file or set at run time.
TEST(KeloConfig, ConsoleOutputTable) {
    const std::string withSwitch = R"({"bCellingMode": false, "bConsoleOutput": %, "bDebugApp": false, )"
                                   R"("bLogPackLost": false, "bPermitHttp": true})";
    auto file = [&](const std::string& value) {
        std::string text = withSwitch;
        return text.replace(text.find('%'), 1, value);
    };
    auto printBoth = [](const char* tag) {
        kelo::consolePrintf("printed %s\n", tag);
        kelo::log::logHandle()->info("logged {}", tag);
    };
    struct Case {
        std::string name;
        std::optional<std::string> before;
        std::function<void(KeloConfig&)> steps;
        std::vector<std::string> shown;  // tags that reach standard output
    };
    const Case cases[] = {
        {"absent", kDefaults, [&](KeloConfig&) { printBoth("a"); }, {"a"}},
        {"on", file("true"), [&](KeloConfig&) { printBoth("a"); }, {"a"}},
        {"off", file("false"), [&](KeloConfig&) { printBoth("a"); }, {}},
        {"not-a-switch", file("0"), [&](KeloConfig&) { printBoth("a"); }, {"a"}},
        {"off-then-on-by-the-generic-setter", kDefaults,
         [&](KeloConfig& c) {
             c.setValue("bConsoleOutput", false);
             printBoth("a");
             c.setValue("bConsoleOutput", true);
             printBoth("b");
         },
         {"b"}},
        {"off-by-the-fixed-setter", kDefaults,
         [&](KeloConfig& c) {
             c.setBool("bConsoleOutput", false);
             printBoth("a");
         },
         {}},
        {"off-silences-the-configuration-too", file("false"),
         [&](KeloConfig& c) {
             fs::remove(c.path());
             c.setValue("sName", "x");
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildRun run = runInChild(c.name, c.before, [&](KeloConfig& config) {
            c.steps(config);
            return std::string();
        });
        std::string expected;
        for (const std::string& tag : c.shown) expected += "printed " + tag + "\n";
        std::string printed;
        size_t logged = 0;
        std::istringstream lines(run.stdoutText);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("printed ", 0) == 0) printed += line + "\n";
            logged += line.find("logged ") != std::string::npos;
        }
        EXPECT_EQ(printed, expected) << run.stdoutText;
        EXPECT_EQ(logged, c.shown.size()) << run.stdoutText;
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
    CountingFile(Read how, int& reads, int& writes) : m_How(how), m_Reads(reads), m_Writes(writes) {}
    const std::string& path() const override { return m_Path; }
    std::optional<std::string> read() override {
        ++m_Reads;
        if (m_How == Read::Throw) throw std::bad_alloc();
        if (m_How == Read::Fail) return std::nullopt;
        return kDefaults;
    }
    void write(std::string_view) override { ++m_Writes; }

private:
    Read m_How;
    int& m_Reads;
    int& m_Writes;
    std::string m_Path = "counted.json";
};
}  // namespace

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
        ASSERT_NO_THROW(config.emplace(std::make_unique<CountingFile>(c.how, reads, writes)));
        EXPECT_EQ(switches(*config), "0001");
        EXPECT_EQ(reads, 1);
        EXPECT_EQ(writes, c.writesAtConstruction);
        config->setBool("bDebugApp", true);
        EXPECT_EQ(reads, 1);
        if (c.how == Read::Throw) {
            EXPECT_THROW(config->setValue("sName", "v"), std::bad_alloc);
        } else {
            config->setValue("sName", "v");
        }
        EXPECT_EQ(reads, c.readsAfterSet);
        EXPECT_EQ(config->readString("sName").value_or("none"), c.setValue);
    }
}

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
    EXPECT_EQ(parsed->size(), 8u);
    for (int t = 0; t < 4; ++t) EXPECT_EQ((*parsed)["iThread" + std::to_string(t)], 49);
}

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
    EXPECT_EQ(KeloConfig::serialize(json::object({{"x", 1}})), R"({"x": 1})");
}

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
        EXPECT_EQ(dumped, c.dumped) << c.text.substr(0, 40);
    }
    auto ints = kelo::json11::parse("[7, 1234567890]");
    ASSERT_TRUE(ints);
    EXPECT_TRUE((*ints)[0].is_number_integer());
    EXPECT_TRUE((*ints)[1].is_number_float());
}
