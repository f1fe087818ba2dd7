// The library under a debugger on Windows: the test is the debugger of a
// child process (this executable started again with DEBUG_ONLY_THIS_PROCESS)
// and reads what reaches a debugger: the debug strings the library hands
// on, and no crash dump written while it watches.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <windows.h>

#include "platform/crash_handler.h"
#include "platform/debug_output.h"
#include "support/child_process.h"
#include "support/child_process_arguments.h"
#include "support/isolation.h"
#include "support/win32/start_self.h"

namespace fs = std::filesystem;

namespace {

// Bytes as they are: a GBK text among them (the library's own debug texts
// carry some).
const std::string kText = "kelo to the debugger \xC4\xE3\xBA\xC3\n";
// A debuggee that stops answering ends the run after this long.
constexpr DWORD kEventWaitMs = 30000;

struct Watched {
    DWORD exitCode = 0;
    std::vector<std::string> strings;  // the debug strings, in order
    bool faulted = false;              // an exception nothing in the child handled
};

// Runs body as a child under this process as its debugger; a last-chance
// exception ends it with the exception's code.
Watched runUnderTheDebugger(kelo::test::ChildBody body, const std::vector<std::string>& args) {
    Watched watched;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // No channel: the child's ends are none.
    HANDLE process = kelo::test::startSelf(
        kelo::test::childArguments("", kelo::test::childBodyName(body), 0, 0, args), startup, DEBUG_ONLY_THIS_PROCESS);
    if (!process) return watched;
    for (bool running = true; running;) {
        DEBUG_EVENT event{};
        if (!::WaitForDebugEvent(&event, kEventWaitMs)) {
            ::TerminateProcess(process, 99);
            break;
        }
        DWORD answer = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                if (event.u.CreateProcessInfo.hFile) ::CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (event.u.LoadDll.hFile) ::CloseHandle(event.u.LoadDll.hFile);
                break;
            case OUTPUT_DEBUG_STRING_EVENT: {
                const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
                std::string text(info.nDebugStringLength, '\0');
                SIZE_T read = 0;
                ::ReadProcessMemory(process, info.lpDebugStringData, text.data(), text.size(), &read);
                text.resize(read);
                if (!text.empty() && text.back() == '\0') text.pop_back();
                watched.strings.push_back(text);
                break;
            }
            case EXCEPTION_DEBUG_EVENT: {
                const EXCEPTION_DEBUG_INFO& info = event.u.Exception;
                // The loader's breakpoint at the start is the debugger's.
                if (info.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) break;
                answer = DBG_EXCEPTION_NOT_HANDLED;
                if (!info.dwFirstChance) {
                    watched.faulted = true;
                    ::TerminateProcess(process, info.ExceptionRecord.ExceptionCode);
                }
                break;
            }
            case EXIT_PROCESS_DEBUG_EVENT:
                running = false;
                break;
            default:
                break;
        }
        ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
    }
    ::WaitForSingleObject(process, INFINITE);
    ::GetExitCodeProcess(process, &watched.exitCode);
    ::CloseHandle(process);
    return watched;
}

KELO_CHILD_BODY(sayItToTheDebugger) {
    if (!kelo::platform::debuggerAttached()) return 1;
    kelo::platform::debugOutput(kText);
    return 0;
}

TEST(DebuggerWin32, TheDebugTextReachesAnAttachedDebuggerAsItIs) {
    EXPECT_FALSE(kelo::platform::debuggerAttached()) << "the test itself runs without one";
    kelo::platform::debugOutput(kText);  // no debugger: dropped
    const Watched run = runUnderTheDebugger(sayItToTheDebugger, {});
    EXPECT_EQ(run.exitCode, 0u) << "1: the child saw no debugger";
    EXPECT_FALSE(run.faulted);
    EXPECT_EQ(run.strings, std::vector<std::string>{kText});
}

[[gnu::noinline]] void writeTo(uintptr_t address) { *reinterpret_cast<volatile int*>(address) = 1; }

// args: the folder to crash in.
KELO_CHILD_BODY(crashInFolderUnderTheDebugger) {
    std::error_code error;
    fs::current_path(args.at(0), error);
    if (error) return 90;
    kelo::platform::installCrashHandler();
    writeTo(0x10);
    return 92;
}

TEST(DebuggerWin32, NoCrashDumpIsWrittenWhileADebuggerIsAttached) {
    const fs::path folder = fs::path(kelo::test::isolatedRoot()) / "crash-debugged";
    fs::create_directories(folder);
    const Watched run = runUnderTheDebugger(crashInFolderUnderTheDebugger, {folder.string()});
    EXPECT_TRUE(run.faulted) << "the fault is the debugger's to see, last";
    EXPECT_EQ(run.exitCode, DWORD(EXCEPTION_ACCESS_VIOLATION)) << std::hex << run.exitCode;
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
