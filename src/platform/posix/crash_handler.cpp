#include "platform/crash_handler.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// Everything that runs inside the handler is async-signal-safe: raw
// open/read/write, hand-made number formatting, a local-time conversion from
// an offset taken at installation (localtime_r may take a lock the crashing
// thread holds), and backtrace() pre-loaded at installation.
namespace kelo::platform {
namespace {
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kAltStackBytes = 64 * 1024;
constexpr int kMaxFrames = 64;
constexpr mode_t kDumpMode = 0600;
// A second thread crashing while the first writes waits at most this long.
constexpr int kWaitForOtherDumpMs = 2000;

struct sigaction gPrevious[kSignalCount];
std::atomic<long> gUtcOffsetSeconds{0};
std::atomic<bool> gDumping{false};
std::atomic<bool> gDumpDone{false};

const char* signalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

void writeAll(int fd, const char* text, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        size -= size_t(n);
    }
}
void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

void writeNumber(int fd, uint64_t value, unsigned base) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    char out[26];
    size_t k = 0;
    if (base == 16) {
        out[k++] = '0';
        out[k++] = 'x';
    }
    while (n > 0) out[k++] = digits[--n];
    writeAll(fd, out, k);
}

// Reads TracerPid from /proc/self/status without allocating.
bool tracerAttached() {
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    if (n <= 0) return false;
    buffer[n] = '\0';
    const char* key = std::strstr(buffer, "TracerPid:");
    if (!key) return false;
    for (const char* p = key + std::strlen("TracerPid:"); *p && *p != '\n'; ++p) {
        if (*p >= '1' && *p <= '9') return true;
    }
    return false;
}

// Civil date from days since 1970 (proleptic Gregorian).
void civilFromDays(int64_t days, int& year, int& month, int& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

std::tm localNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    int64_t t = int64_t(now.tv_sec) + gUtcOffsetSeconds.load(std::memory_order_relaxed);
    int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    int64_t secs = t - days * 86400;
    std::tm tm{};
    int year, month, day;
    civilFromDays(days, year, month, day);
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = int(secs / 3600);
    tm.tm_min = int(secs / 60 % 60);
    tm.tm_sec = int(secs % 60);
    return tm;
}

void writeDump(int sig, const siginfo_t* info) {
    char name[kDumpNameSize];
    formatDumpName(localNow(), name);
    // Whatever is under the name (an earlier dump of the same second, or a
    // link or FIFO planted there) is replaced, never followed or opened: the
    // dump is always a new file of its own.
    ::unlink(name);
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kDumpMode);
    if (fd < 0) return;
    writeText(fd, "signal ");
    writeNumber(fd, uint64_t(sig), 10);
    writeText(fd, " (");
    writeText(fd, signalName(sig));
    writeText(fd, ")\ncode ");
    writeNumber(fd, uint64_t(uint32_t(info ? info->si_code : 0)), 10);
    writeText(fd, "\naddress ");
    writeNumber(fd, info ? uint64_t(reinterpret_cast<uintptr_t>(info->si_addr)) : 0, 16);
    writeText(fd, "\npid ");
    writeNumber(fd, uint64_t(::getpid()), 10);
    writeText(fd, " thread ");
    writeNumber(fd, uint64_t(::syscall(SYS_gettid)), 10);
    writeText(fd, "\nbacktrace:\n");
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
}

void waitForOtherDump() {
    const timespec step{0, 10 * 1000 * 1000};
    for (int waited = 0; waited < kWaitForOtherDumpMs && !gDumpDone.load(); waited += 10) ::nanosleep(&step, nullptr);
}

void onCrash(int sig, siginfo_t* info, void* /*context*/) {
    const int savedErrno = errno;
    if (!tracerAttached()) {
        if (!gDumping.exchange(true)) {
            writeDump(sig, info);
            gDumpDone.store(true);
        } else {
            waitForOtherDump();
        }
    }
    // Hand the signal to whoever had it before. A fault from an instruction
    // comes back by itself when the handler returns (the instruction runs
    // again); a sent one (abort, kill) is sent again and stays pending until
    // the return, which then delivers it to the restored handler.
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == sig) ::sigaction(sig, &gPrevious[i], nullptr);
    }
    if (info == nullptr || info->si_code <= 0 || sig == SIGABRT) {
        ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), sig);
    }
    errno = savedErrno;
}

struct AltStack {
    void* memory = nullptr;
    ~AltStack() {
        if (!memory) return;
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        ::sigaltstack(&disable, nullptr);
        ::munmap(memory, kAltStackBytes);
    }
};
}  // namespace

void ensureAltStackForThisThread() {
    thread_local AltStack altStack;
    if (altStack.memory) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // someone else's
    void* memory = ::mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackBytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, kAltStackBytes);
        return;
    }
    altStack.memory = memory;
}

void installCrashHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        // backtrace() loads its unwinder on first use, which is not safe in a
        // signal handler: do it now.
        void* frame[1];
        ::backtrace(frame, 1);
        ::tzset();
        time_t now = ::time(nullptr);
        std::tm local{};
        if (::localtime_r(&now, &local)) gUtcOffsetSeconds.store(local.tm_gmtoff);

        struct sigaction action {};
        action.sa_sigaction = onCrash;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &action, &gPrevious[i]);
    });
    ensureAltStackForThisThread();
}

}  // namespace kelo::platform
