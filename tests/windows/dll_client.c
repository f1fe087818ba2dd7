/* A C client of kelodevice.dll that links nothing of it: it loads the DLL
 * beside itself with LoadLibraryW, resolves every name of the export list
 * with GetProcAddress, and plays a recording in file mode to its end.
 *
 *   dll_client FILE.raw
 *   dll_client --network SECONDS   network mode with ZeroMQ for that long
 *
 * Started in a fresh folder (dll_client_test.sh makes it), it points
 * LOCALAPPDATA at local\ inside it for the library's configuration, logs and
 * state (Wine sets LOCALAPPDATA itself when a process starts).
 * Its last line is that of the examples' kelo_client:
 *   records N right.sequence S left.battery B head X Y Z
 * Exit status: 0 played, 1 a failure (printed). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <windows.h>

#include <kelo/kelodevice.h>

#include "dll_client_exports.h" /* kExportNames, made from the export list */

/* Through void*: FARPROC's own type is a function of no stated arguments. */
#define RESOLVE(name) ((__typeof__(&name))(void*)GetProcAddress(dll, #name))

static CRITICAL_SECTION guard;
static unsigned records;
static KeloData lastRecord;

/* Runs on a library thread; the record is valid during the call only. */
static void on_new_data(KeloData* record) {
    EnterCriticalSection(&guard);
    ++records;
    lastRecord = *record;
    LeaveCriticalSection(&guard);
}

static unsigned recordCount(void) {
    EnterCriticalSection(&guard);
    unsigned n = records;
    LeaveCriticalSection(&guard);
    return n;
}

static int useLocalFolderHere(void) {
    wchar_t local[MAX_PATH + 8];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, local);
    if (length == 0 || length >= MAX_PATH) return 0;
    wcscpy(local + length, L"\\local");
    return CreateDirectoryW(local, NULL) && SetEnvironmentVariableW(L"LOCALAPPDATA", local);
}

int main(int argc, char** argv) {
    const int network = argc == 3 && strcmp(argv[1], "--network") == 0;
    if (argc != 2 && !network) {
        fprintf(stderr, "usage: dll_client FILE.raw | dll_client --network SECONDS\n");
        return 1;
    }
    wchar_t recording[MAX_PATH];
    if (!network && (!MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, recording, MAX_PATH) ||
                     !GetFullPathNameW(recording, MAX_PATH, recording, NULL))) {
        fprintf(stderr, "not a usable file name: %s\n", argv[1]);
        return 1;
    }
    wchar_t dllPath[MAX_PATH];
    const DWORD length = GetModuleFileNameW(NULL, dllPath, MAX_PATH);
    wchar_t* slash = wcsrchr(dllPath, L'\\');
    if (length == 0 || length == MAX_PATH || !slash) return 1;
    wcscpy(slash + 1, L"kelodevice.dll");
    if (!useLocalFolderHere()) {
        fprintf(stderr, "no local folder here (error %lu)\n", GetLastError());
        return 1;
    }

    HMODULE dll = LoadLibraryW(dllPath);
    if (!dll) {
        fprintf(stderr, "LoadLibraryW(%ls) failed: error %lu\n", dllPath, GetLastError());
        return 1;
    }
    int missing = 0;
    for (size_t i = 0; i < sizeof kExportNames / sizeof *kExportNames; ++i) {
        if (!GetProcAddress(dll, kExportNames[i])) {
            fprintf(stderr, "GetProcAddress: no %s\n", kExportNames[i]);
            ++missing;
        }
    }
    printf("resolved %u of %u exports\n", (unsigned)(sizeof kExportNames / sizeof *kExportNames - missing),
           (unsigned)(sizeof kExportNames / sizeof *kExportNames));
    if (missing) return 1;

    __typeof__(&KeloGetVersion) getVersion = RESOLVE(KeloGetVersion);
    __typeof__(&RegisterCallBack) registerCallBack = RESOLVE(RegisterCallBack);
    __typeof__(&UnRegisterCallBacks) unRegisterCallBacks = RESOLVE(UnRegisterCallBacks);
    __typeof__(&EnalebFileDataMode) enableFileDataMode = RESOLVE(EnalebFileDataMode);
    __typeof__(&GetDataMode) getDataMode = RESOLVE(GetDataMode);
    __typeof__(&OpenKeloDeviceNoZMQ) openKeloDeviceNoZmq = RESOLVE(OpenKeloDeviceNoZMQ);
    __typeof__(&OpenKeloDevice) openKeloDevice = RESOLVE(OpenKeloDevice);
    __typeof__(&EnableUDPDateMode) enableUdpDataMode = RESOLVE(EnableUDPDateMode);
    __typeof__(&CloseKeloDevice) closeKeloDevice = RESOLVE(CloseKeloDevice);
    __typeof__(&GetData) getData = RESOLVE(GetData);
    printf("kelodevice.dll %s\n", getVersion());

    InitializeCriticalSection(&guard);
    registerCallBack(eOnNewData, KELO_CALLBACK((KeloNewDataCallBack)on_new_data));
    if (network) {
        /* The ports come from the port configuration region a peer holds. */
        enableUdpDataMode("127.0.0.1");
        if (getDataMode() != eNetWorkData) {
            fprintf(stderr, "network mode refused: mode %d\n", getDataMode());
            return 1;
        }
        openKeloDevice();
        printf("listening\n");
        fflush(stdout);
        Sleep((DWORD)(atof(argv[2]) * 1000));
    } else {
        enableFileDataMode(recording);
        if (getDataMode() != eFileRawData) {
            fprintf(stderr, "file mode refused: mode %d\n", getDataMode());
            return 1;
        }
        openKeloDeviceNoZmq();
        /* A recording plays once; it is over when no record came for a second. */
        unsigned last = 0;
        int quietMs = 0;
        for (int waited = 0; waited < 60000 && quietMs < 1000; waited += 100) {
            Sleep(100);
            const unsigned now = recordCount();
            quietMs = (now == last && now > 0) ? quietMs + 100 : 0;
            last = now;
        }
    }
    const KeloData published = getData();
    closeKeloDevice();
    unRegisterCallBacks();

    EnterCriticalSection(&guard);
    const int same = records > 0 && memcmp(&published, &lastRecord, sizeof published) == 0;
    LeaveCriticalSection(&guard);
    if (!same) {
        fprintf(stderr, "GetData is not the last record the callback had (%u records)\n", records);
        return 1;
    }
    printf("records %u right.sequence %u left.battery %u head %.6f %.6f %.6f\n", records,
           (unsigned)published.rightHand.sequence, (unsigned)published.leftHand.battery, published.head.position.x,
           published.head.position.y, published.head.position.z);
    return 0;
}
