/*
 * Prepares the fuzzing process once, then builds a separate device context for each input. Order
 * matters in the preparation: arguments are made absolute while the starting folder is still
 * current, then the process moves into its temporary folder, output is silenced, and the frame key
 * goes into the configuration. Each context reports to a listener that reads the data it is
 * handed, and a published record holding a non-finite float aborts the run.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/sinks/null_sink.h>

#include "base/kelo_config.h"
#include "base/logging.h"
#include "support/fake_context_parts.h"
#include "support/first_gen_rig.h"
#include "wire/frame_key.h"

namespace kelo::fuzz {

const char* const kFrameKeyHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

xxtea::Key frameKey() { return *parseFrameKey(kFrameKeyHex); }

namespace {
std::string& folder() {
    // Never freed, so the string still exists when removeFolder runs at exit, whatever the order
    // of static destruction.
    static std::string* path = new std::string();
    return *path;
}

void removeFolder() {
    // With an error code the removal does not throw on a file system error; an exception leaving
    // an exit handler would terminate the process.
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
}

void isolate() {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelofuzz-XXXXXX";
    // mkdtemp replaces the six X characters inside the string's own buffer, so path holds the real
    // folder name from here on.
    if (!mkdtemp(path.data())) std::abort();
    folder() = path;
    for (const char* sub : {"/home", "/config", "/state", "/runtime", "/work"}) ::mkdir((path + sub).c_str(), 0700);
    setenv("HOME", (path + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (path + "/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (path + "/runtime").c_str(), 1);
    if (::chdir((path + "/work").c_str()) != 0) std::abort();
    std::atexit(removeFolder);
}

void silenceOutput() {
    // libFuzzer reports on standard error; the library's printf texts and
    // its console log go to standard output.
    std::fflush(stdout);
    int null = ::open("/dev/null", O_WRONLY);
    // Descriptor 1 itself is redirected, which catches printf and direct writes alike; the flush
    // before it lets earlier text still reach the old output.
    if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) std::abort();
    ::close(null);
    log::logHandle()->sinks() = {std::make_shared<spdlog::sinks::null_sink_mt>()};
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string absolute(const std::string& path) { return std::filesystem::absolute(path).string(); }

void absoluteArguments(int* argc, char*** argv) {
    // Both vectors outlive this call on purpose, because libFuzzer goes on using argv after the
    // initializer returns.
    static auto* storage = new std::vector<std::string>();
    static auto* pointers = new std::vector<char*>();
    const std::string prefixFlag = "-artifact_prefix=";
    const std::string pathFlags[] = {prefixFlag, "-exact_artifact_path=", "-dict="};
    bool hasArtifactPrefix = false;
    for (int i = 0; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        // Arguments without a dash are taken as paths, except the program name at index 0.
        if (i > 0 && !arg.empty() && arg[0] != '-') arg = absolute(arg);
        for (const std::string& flag : pathFlags) {
            // Started in /x, "-dict=a.txt" becomes "-dict=/x/a.txt"; a flag with nothing after its
            // equals sign stays as it is.
            if (startsWith(arg, flag) && arg.size() > flag.size()) arg = flag + absolute(arg.substr(flag.size()));
        }
        hasArtifactPrefix = hasArtifactPrefix || startsWith(arg, prefixFlag);
        storage->push_back(arg);
    }
    // The closing slash is needed because libFuzzer puts the prefix directly in front of the file
    // name.
    if (!hasArtifactPrefix) storage->push_back(prefixFlag + std::filesystem::current_path().string() + "/");
    // Pointers are taken only once storage is complete, since a growing vector moves its strings
    // and would leave earlier pointers dangling.
    for (auto& arg : *storage) pointers->push_back(arg.data());
    pointers->push_back(nullptr);
    *argc = int(storage->size());
    *argv = pointers->data();
}
}  // namespace

void prepareFuzzerProcess(int* argc, char*** argv) {
    absoluteArguments(argc, argv);
    prepareProcess();
}

void prepareProcess() {
    isolate();
    silenceOutput();
    KeloConfig::instance().setValue(configkey::kFrameKey, kFrameKeyHex);
    if (KeloConfig::instance().readString(configkey::kFrameKey) != std::string(kFrameKeyHex)) std::abort();
}

void ReadingListener::read(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = uint8_t(sum + p[i]);
    // Storing the sum in a volatile member keeps the compiler from dropping the loop, and with it
    // the reads the sanitizers have to see.
    m_Sum = sum;
}

void ReadingListener::OnNewData(KeloData* record) {
    read(record, sizeof *record);
    if (!test::allFinite(*record)) std::abort();
}
void ReadingListener::OnDevCmd(int, unsigned char* frame) { read(frame, 64); }
void ReadingListener::OnCmdSetResult(int, bool, unsigned char* frame) { read(frame, 64); }
void ReadingListener::OnClientCommand(const char* text) { read(text, std::strlen(text)); }

FuzzContext::FuzzContext() {
    ContextParts parts;
    parts.clock = &m_Clock;
    parts.makeUsb = [] { return std::make_shared<test::FakeUsbDev>(); };
    parts.makeUdp = [] { return std::make_unique<test::FakeUdp>(); };
    parts.makeZmq = [](ClientEvents& events) { return std::make_unique<test::FakeZmq>(events); };
    // The production decoder, on the context's clock.
    parts.makeDecoder = defaultContextParts().makeDecoder;
    // The context keeps pointers to the clock and the listener; both are declared before it in the
    // class, so they are destroyed after it.
    m_Context = std::make_unique<KELO_WinForm>(std::move(parts));
    m_Context->SetDeviceEventListener(&m_Listener);
    m_Context->SetKeyEventListener(&m_Listener);
}

FuzzContext::~FuzzContext() = default;

void FuzzContext::dispatch(const uint8_t* data, size_t length) {
    Bytes block(data, data + length);
    m_Context->DisPatchData(block.data(), block.size());
}

void FuzzContext::checkPublished() {
    if (!test::allFinite(m_Context->GetData())) std::abort();
}

}  // namespace kelo::fuzz
