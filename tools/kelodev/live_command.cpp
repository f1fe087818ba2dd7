/*
 * Holds the steps the live commands run around a session: bind the shared options, install the
 * hooks and the data check, open the library, then translate the options for the session. A
 * command chooses its data mode between startLibrary and openLibrary. Failures print their reason
 * first and then throw a RuntimeError, which main maps to the failure exit code.
 */
#include "live_command.h"

#include <cstdio>

#include "validators.h"

namespace kelodev {

// The options are bound by reference, so o has to stay alive until the command line has been
// parsed.
void addCommon(CLI::App* cmd, CommonOptions& o) {
    cmd->add_option("--seconds", o.seconds, "stop after this many seconds (0: no limit)")->check(kNonNegative);
    cmd->add_flag("--data-check", o.dataCheck, "decipher and CRC-check frames (needs the sFrameKey setting)");
    cmd->add_flag("--publish", o.publish,
                  "also publish over ZeroMQ (ports from the port configuration), for monitor --zmq, haptic, send-msg");
    cmd->add_flag("--json", o.json, "one JSON line per refresh (10 a second): the whole record and the status");
    addLibraryOutputOption(cmd, o.libraryOutput);
}

void startLibrary(const CommonOptions& o) {
    installInterruptHandler();
    installFrameCounter();
    EnableDataCheck(o.dataCheck);
}

// Opens the library, with its ZeroMQ sockets when asked to publish.
void openLibrary(const CommonOptions& o) {
    if (!o.publish) {
        OpenKeloDeviceNoZMQ();
        return;
    }
    OpenKeloDevice();
    if (GetKeloError() != KVR_ERROR_NONE) {
        std::fprintf(stderr,
                     "kelodev: the ZeroMQ sockets could not be bound (are the three ports set and free? "
                     "kelodev ports show; devicelog.log and SocketPort*.txt say more)\n");
        // The exception skips the caller's own CloseKeloDevice, so the library is closed here
        // first.
        CloseKeloDevice();
        throw CLI::RuntimeError(1);
    }
}

SessionOptions sessionOptions(const CommonOptions& o, const LibraryOutput& output, std::string source) {
    SessionOptions session;
    session.source = std::move(source);
    session.seconds = o.seconds;
    session.format = o.json ? ViewFormat::Json : ViewFormat::Table;
    // The session only borrows this stream: output owns it and has to outlive the session.
    session.out = output.view();
    return session;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "kelodev: %s\n", what.c_str());
    throw CLI::RuntimeError(1);
}

}  // namespace kelodev
