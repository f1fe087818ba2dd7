// A C++ client that receives the library's events through listener objects
// instead of registered function pointers.
//
//   kelo_listener              watches the USB receiver for three seconds
//   kelo_listener FILE.raw     plays a recording and reports what it saw
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <kelo/kelodevice.h>

namespace {

// Called on the library's threads (USB read, work thread): what main reads is
// atomic, and the rare events print a line (stdio locks its own streams).
class Listener : public IKeloDeviceEvent, public IKeloKeyEvents {
public:
    std::atomic<unsigned> records{0};
    std::atomic<unsigned> presses{0};
    std::atomic<unsigned> lastRightSequence{0};

    void OnKeloDriverStarted() override { std::puts("device connected"); }
    void OnKeloDriverFinished() override { std::puts("device disconnected"); }
    void OnNewData(KeloData* record) override {
        lastRightSequence = record->rightHand.sequence;
        ++records;
    }
    void OnDeviceInfo(unsigned int, bool) override {}
    void OnDevCmd(int, unsigned char*) override {}
    void OnCmdSetResult(int, bool, unsigned char*) override {}

    void OnCalibration() override {}
    void OnButtonPressed(int, unsigned int) override { ++presses; }
    void OnButtonRelease(int, unsigned int) override {}
    void OnButtonDoubleClicked(int device, unsigned int button) override {
        std::printf("double click: device %d button 0x%x\n", device, button);
    }
    void OnClientCommand(const char*) override {}
};

// Empty when text is not in the locale's encoding.
std::wstring widen(const char* text) {
    const size_t length = std::mbstowcs(nullptr, text, 0);
    if (length == size_t(-1)) return {};
    std::wstring out(length + 1, L'\0');
    out.resize(std::mbstowcs(out.data(), text, out.size()));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // Never deleted: the library may call it until the process ends.
    static Listener listener;
    IKeloContext* context = CreatKeloContext();
    if (!context) return 1;
    context->SetDeviceEventListener(&listener);
    context->SetKeyEventListener(&listener);

    const bool replay = argc > 1;
    const std::wstring path = replay ? widen(argv[1]) : std::wstring();
    if (replay && path.empty()) {
        std::fprintf(stderr, "not a usable file name: %s\n", argv[1]);
        return 2;
    }
    if (replay) context->EnalebFileDataMode(path.c_str());
    context->openKeloDeviceNoZMQ();
    unsigned last = 0;
    for (int quietMs = 0, waited = 0; waited < (replay ? 30000 : 3000); waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        unsigned now = listener.records;
        quietMs = (replay && now == last && now > 0) ? quietMs + 100 : 0;
        last = now;
        if (quietMs >= 1000) break;
    }
    context->closeKeloDevice();
    // Button events come from the first-generation kits' frames; the current
    // kit's frames carry the buttons in the record only.
    std::printf("records %u button-presses %u right.sequence %u (library %s)\n", listener.records.load(),
                listener.presses.load(), listener.lastRightSequence.load(), KeloGetVersion());
    return replay && listener.records == 0 ? 1 : 0;
}
