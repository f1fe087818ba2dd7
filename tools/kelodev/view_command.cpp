// kelodev view: the kit live in the browser. The page (built from web/viewer)
// is served on 127.0.0.1 with the library's published record streamed to it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "commands.h"
#include "validators.h"
#include "library_output.h"
#include "library_path.h"
#include "live_view.h"
#include "recording_check.h"
#include "session.h"
#include "sim/virtual_kit.h"
#include "stream_status.h"
#include "temporary_file.h"
#include "view_replay.h"
#include "view_server.h"

namespace kelodev {
namespace {
namespace fs = std::filesystem;
using Clock = StreamStatus::Clock;

// The record is sampled at this rate for the page: smooth to watch, far
// below what a browser can take.
constexpr double kEventHz = 30.0;
// Length of the recording of the virtual kit behind --simulate.
constexpr double kSimulatedSeconds = 20.0;

struct ViewOptions {
    int port = 8437;
    bool usb = false;
    bool udp = false;
    std::string replay;
    bool simulate = false;
    bool loop = false;
    double seconds = 0;
    std::string pageFolder;
    std::string libraryOutput;
};

fs::path executableFolder() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.parent_path();
}

// The built page: the option, else beside the tool (the build tree), else
// where an installed tool keeps its data.
std::string findPageFolder(const std::string& given) {
    auto hasPage = [](const fs::path& folder) { return fs::is_regular_file(folder / "index.html"); };
    if (!given.empty()) return hasPage(given) ? given : std::string();
    fs::path here = executableFolder();
    for (fs::path candidate : {here / "viewer", here / ".." / "share" / "kelodevice" / "viewer"})
        if (hasPage(candidate)) return candidate.lexically_normal().string();
    return {};
}

// A recording of the virtual kit in a temporary file; the path is empty when
// it could not be written.
std::unique_ptr<TemporaryFile> simulatedRecording() {
    auto file = std::make_unique<TemporaryFile>("kelodev-view");
    kelo::sim::VirtualKit kit{kelo::sim::KitSettings{}};
    if (file->path().empty() || !kelo::sim::writeKitRawDataFile(file->path(), kit, kSimulatedSeconds)) return nullptr;
    return file;
}

// Samples the published record and hands it to the page until the end; a
// replay (null for a live source) moves on to its next part or starts again.
void streamRecords(EventHub& hub, const ViewOptions& o, const std::string& source, ViewReplay* replay) {
    StreamStatus stream;
    const auto start = Clock::now();
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kEventHz));
    auto nextTick = start;
    while (!interrupted()) {
        nextTick += period;
        std::this_thread::sleep_until(nextTick);
        auto now = Clock::now();
        stream.update(framesSeen(), now);
        if (replay) replay->tick(stream.secondsSinceRecord(now));
        ViewStatus status = streamViewStatus(source, stream, now);
        addLibraryStatus(status);
        if (replay) status.replay = replay->state();
        hub.publish(jsonLine(GetData(), status));
        if (o.seconds > 0 && std::chrono::duration<double>(now - start).count() >= o.seconds) break;
    }
}

void runView(const ViewOptions& o) {
    // As replay does: a file the library cannot play is said before serving
    // (the view has no --data-check: the library's default, off, holds).
    RecordingCheck check;
    if (!o.replay.empty()) check = checkBeforePlaying(o.replay, false);
    std::string page = findPageFolder(o.pageFolder);
    if (page.empty()) {
        std::fprintf(stderr,
                     "kelodev view: the page is not built%s%s (building it needs node and npm: install them and "
                     "build the viewer_page target)\n",
                     o.pageFolder.empty() ? "" : " in ", o.pageFolder.c_str());
    }
    std::unique_ptr<TemporaryFile> simulated;
    std::string source = "usb";
    if (o.simulate) {
        simulated = simulatedRecording();
        if (!simulated) {
            std::fprintf(stderr, "kelodev view: cannot write the simulated kit's recording\n");
            throw CLI::RuntimeError(1);
        }
        source = "simulated kit";
        check = checkRecording(simulated->path(), false);
    } else if (!o.replay.empty()) {
        source = "replay " + fs::path(o.replay).filename().string();
    } else if (o.udp) {
        source = "udp";
    }

    // Before the server's threads start: they must not take the signals.
    installInterruptHandler();
    EventHub hub;
    const std::string file = o.simulate ? simulated->path() : o.replay;
    std::unique_ptr<ViewReplay> replay;
    if (!file.empty()) {
        libraryPathOrFail(file);
        replay = std::make_unique<ViewReplay>(file, check, o.simulate || o.loop);
    }
    ViewServer server(hub, page, "kelodev view: the page is not built (it needs node and npm at build time)");
    if (replay) {
        server.setControlHandler([&replay](const std::string& body) { return replay->control(body); });
    } else {
        server.setControlHandler([&source](const std::string&) {
            return ControlReply{409, "kelodev view: the source (" + source + ") is live: only a replay takes controls\n",
                                "text/plain; charset=utf-8"};
        });
    }
    int port = server.start(o.port);
    if (port < 0) {
        std::fprintf(stderr, "kelodev view: cannot listen on 127.0.0.1:%d (in use?)\n", o.port);
        throw CLI::RuntimeError(1);
    }
    installFrameCounter();
    const auto start = Clock::now();
    {
        // The library's own lines stay out of what the tool says.
        LibraryOutput output(o.libraryOutput);
        if (o.udp) EnableUDPDateMode("");
        if (replay) replay->start();
        OpenKeloDeviceNoZMQ();
        std::fprintf(output.view(), "kelodev view: %s at http://127.0.0.1:%d/ (Ctrl-C ends)\n", source.c_str(), port);
        std::fflush(output.view());
        streamRecords(hub, o, source, replay.get());
        server.stop();
        CloseKeloDevice();
    }
    std::printf("kelodev view: %llu records in %.1f s\n", static_cast<unsigned long long>(framesSeen()),
                std::chrono::duration<double>(Clock::now() - start).count());
}
}  // namespace

void addViewCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("view", "watch the kit live in the browser: a 3D view served on 127.0.0.1");
    static ViewOptions o;
    cmd->add_option("--port", o.port, "port of the page on 127.0.0.1 (0: any free port)")
        ->check(numberWithin(0, 65535, true, "0 … 65535"))
        ->capture_default_str();
    auto* usb = cmd->add_flag("--usb", o.usb, "read the USB receiver (the default)");
    auto* udp = cmd->add_flag("--udp", o.udp, "read datagrams from a network bridge (port from the port configuration)");
    auto* replay = cmd->add_option("--replay", o.replay, "play a raw-data recording")->check(CLI::ExistingFile);
    auto* simulate = cmd->add_flag("--simulate", o.simulate, "play a recording of the virtual kit, over and over");
    usb->excludes(udp, replay, simulate);
    udp->excludes(replay, simulate);
    replay->excludes(simulate);
    cmd->add_flag("--loop", o.loop, "with --replay: start the file again at its end")->needs(replay);
    cmd->add_option("--seconds", o.seconds, "stop after this many seconds (0: no limit)")
        ->check(kNonNegative);
    addLibraryOutputOption(cmd, o.libraryOutput);
    cmd->add_option("--page", o.pageFolder, "folder of the built page (default: viewer/ beside the tool)");
    cmd->footer("Examples:\n  kelodev view --simulate          then open http://127.0.0.1:8437/\n"
                "  kelodev view --replay kit.raw --loop --port 9000");
    cmd->callback([] { runView(o); });
}

}  // namespace kelodev
