// kelodev probe: every HID device hidapi sees, the kit's receivers marked,
// and for each hidraw node that cannot be opened the reason and the fix.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "commands.h"
#include "help_format.h"
#include "hid_nodes.h"
#include "transport/posix/hidapi_backend.h"
#include "transport/win_hid_usb.h"

namespace kelodev {
namespace {
void printHidapiDevices() {
    auto devices = kelo::makeHidapiBackend()->enumerate();
    std::printf("HID devices hidapi sees: %zu\n", devices.size());
    for (const auto& d : devices) {
        bool accepted = kelo::WinHidUsb::IsAcceptedDevice(d.vid, d.pid);
        // The string receiverName returns is a temporary that lives until the printf call is over,
        // so its c_str() can be used within the call.
        std::printf("  %04X:%04X  interface %2d  %-22s %s%s\n", d.vid, d.pid, d.interfaceNumber, d.path.c_str(),
                    accepted ? "kit: " : "", accepted ? receiverName(d.pid).c_str() : "");
    }
}

// The fix's text wrapped under its first word; its commands whole, so that
// they can be copied.
void printFix(const std::string& fix) {
    // As wide as the "fix: " lead printed below with its spaces, so that the wrapped lines align
    // under the first word.
    constexpr const char* kIndent = "           ";
    std::string text;
    std::vector<std::string> commands;
    std::istringstream lines(fix);
    for (std::string line; std::getline(lines, line);) {
        // A line starting with "$ " is a command and loses those two characters, so that the
        // copied text can be run. The other lines are joined with spaces into one paragraph, which
        // wrapText breaks anew.
        if (line.rfind("$ ", 0) == 0) commands.push_back(line.substr(2));
        else text += (text.empty() ? "" : " ") + line;
    }
    text = wrapText(text, kColumns - std::strlen(kIndent));
    // The indent goes in after each newline found, and ++at steps past that newline so that the
    // search moves on to the next. The width given to wrapText was reduced beforehand to leave
    // room for it.
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at) text.insert(at + 1, kIndent);
    std::printf("      fix: %s\n", text.c_str());
    for (const std::string& command : commands) std::printf("    %s\n", command.c_str());
}

// Returns the number of the kit's receivers that cannot be opened.
int printNodes(const std::vector<HidNode>& nodes) {
    std::printf("hidraw nodes: %zu\n", nodes.size());
    int blocked = 0;
    for (const HidNode& n : nodes) {
        std::printf("  %-14s %04X:%04X  %-14s %s\n", n.node.c_str(), n.vid, n.pid,
                    n.accepted ? receiverName(n.pid).c_str() : "(not the kit)",
                    n.accessError == 0 ? "opens" : std::strerror(n.accessError));
        if (n.accessError != 0) {
            printFix(accessFix(n.accessError));
            // A node of another device still gets its fix printed, but only the kit's receivers
            // count, so a foreign device that cannot be opened does not make the command fail.
            if (n.accepted) ++blocked;
        }
    }
    return blocked;
}
}  // namespace

void addProbeCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("probe", "list every HID device, mark the kit's receivers, say why a node cannot be opened");
    // Static because the options refer to its members and the callback reads it after this
    // function has returned.
    static HidRoots roots;
    cmd->add_option("--sysfs", roots.sysfs, "root of sysfs (for tests)");
    cmd->add_option("--dev", roots.dev, "folder of the device nodes (for tests)");
    cmd->callback([] {
        printHidapiDevices();
        const std::vector<HidNode> nodes = listHidNodes(roots);
        const int blocked = printNodes(nodes);
        int receivers = 0;
        for (const HidNode& n : nodes) receivers += n.accepted ? 1 : 0;
        if (receivers == 0) {
            std::printf("no receiver of the kit found (vendor 28E9, or 0483 with the kit's product ids):\n"
                        "is it plugged in? lsusb lists it when the USB side sees it\n");
            throw CLI::RuntimeError(1);
        }
        // One blocked receiver is enough for exit code 1, even when another one opens; the closing
        // line is printed only when none is blocked.
        if (blocked > 0) throw CLI::RuntimeError(1);
        std::printf("%d receiver(s) of the kit found and openable\n", receivers);
    });
}

}  // namespace kelodev
