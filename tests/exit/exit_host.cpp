// A host program that ends while the library streams, records, publishes and
// queries versions, in the way its second argument names:
//   return        returns from main
//   exit          exit(0)
//   quick_exit    quick_exit(0)
//   sigterm       the default action of SIGTERM (the process ends by the signal)
//   pthread_exit  pthread_exit of the main thread (its bridge thread ends too)
//   dlclose       CloseKeloDevice, dlclose, then returns from main
// Built twice: linked to the library (argument 1 is then only checked to be
// loaded), and, for dlclose, loading it at run time from argument 1. It sends
// itself the frames
// of a file of 64-byte frames (argument 4) over UDP to the port the port
// configuration gives the library (argument 3), so that the library's
// network mode has a bridge. The recording goes to argument 5. It prints
// "streaming N" once N records have arrived, just before it ends.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kelo/kelodevice.h"

namespace {
// Records to see before the host ends: the pipeline is busy by then.
constexpr int kRecordsBeforeExit = 40;
// The open failed: one of the ports was taken meanwhile.
constexpr int kPortsTaken = 3;

struct Library {
    void* handle = nullptr;
    template <typename F>
    F get(const char* name) const {
        void* symbol = ::dlsym(handle, name);
        if (!symbol) {
            std::fprintf(stderr, "missing %s\n", name);
            std::_Exit(2);
        }
        return reinterpret_cast<F>(symbol);
    }
};

std::atomic<int> gRecords{0};
std::atomic<bool> gSending{true};
void onNewData(KeloData*) { gRecords.fetch_add(1, std::memory_order_relaxed); }

// The bridge: the frames again and again, one every half millisecond. Ends
// with the process (it is detached on purpose: it sends while the host exits).
void sendFrames(std::vector<uint8_t> frames, int port) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (size_t offset = 0; gSending.load(std::memory_order_relaxed); offset = (offset + 64) % frames.size()) {
        ::sendto(s, frames.data() + offset, 64, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::usleep(500);
    }
}

std::wstring widen(const char* text) { return std::wstring(text, text + std::strlen(text)); }
}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: exit_host LIBRARY WAY UDP_PORT FRAMES RECORDING\n");
        return 2;
    }
    const std::string way = argv[2];
    std::ifstream in(argv[4], std::ios::binary);
    std::vector<uint8_t> frames((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (frames.size() < 64 || frames.size() % 64 != 0) return 2;

#ifdef KELO_EXIT_HOST_LINKED
    // The linked library's functions, found the same way as a loaded one's;
    // one is named here, or the linker would leave the library out.
    static void (*volatile linked)() = &OpenKeloDevice;
    (void)linked;
    Library lib{RTLD_DEFAULT};
    if (way == "dlclose") return 2;
#else
    Library lib{::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL)};
    if (!lib.handle) {
        std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
        return 2;
    }
#endif
    lib.get<void (*)(int, KeloCallBack)>("RegisterCallBack")(eOnNewData, reinterpret_cast<KeloCallBack>(&onNewData));
    lib.get<void (*)(const char*)>("EnableUDPDateMode")("127.0.0.1");
    lib.get<void (*)()>("OpenKeloDevice")();
    // A port another process took after the driver chose it fails the open
    // (its ZeroMQ bind): nothing would ever stream. The driver tries again.
    if (lib.get<int (*)()>("GetKeloError")() != 0) return kPortsTaken;
    const std::wstring recording = widen(argv[5]);
    lib.get<void (*)(const wchar_t*)>("StartRecRawData")(recording.c_str());
    std::thread(sendFrames, frames, std::atoi(argv[3])).detach();

    auto getData = lib.get<KeloData (*)()>("GetData");
    auto getVersion = lib.get<void (*)(int, uint16_t*, uint16_t*, uint16_t*)>("GetDevVersion");
    // Every pass asks for a version: each starts a query while none runs.
    for (int device = 0; gRecords.load() < kRecordsBeforeExit; device = (device + 1) % 4) {
        uint16_t a = 0, b = 0, c = 0;
        getVersion(device, &a, &b, &c);
        (void)getData();
        ::usleep(2000);
    }
    std::printf("streaming %d\n", gRecords.load());
    std::fflush(stdout);

    if (way == "return") return 0;
    if (way == "exit") std::exit(0);
    if (way == "quick_exit") std::quick_exit(0);
    if (way == "sigterm") {
        ::kill(::getpid(), SIGTERM);
        for (;;) ::pause();
    }
    if (way == "pthread_exit") {
        // The host's own other thread ends too, soon after: then only the
        // library's are left, and the process ends as after its last thread.
        gSending = false;
        ::pthread_exit(nullptr);
    }
    if (way == "dlclose") {
        lib.get<bool (*)()>("CloseKeloDevice")();
        gSending = false;
        if (::dlclose(lib.handle) != 0) {
            std::fprintf(stderr, "dlclose: %s\n", ::dlerror());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "unknown way %s\n", way.c_str());
    return 2;
}
