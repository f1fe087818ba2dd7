/* A C client of libkelodevice.
 *
 *   kelo_client              opens the USB receiver briefly and prints one record
 *   kelo_client FILE.raw     plays a recording (file mode) and prints the last record
 *
 * It registers a typed callback for new records, polls GetData and closes. The
 * last line is meant for scripts:
 *   records N right.sequence S left.battery B head X Y Z
 */
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#include <locale.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include <kelo/kelodevice.h>

static atomic_uint records;

/* Runs on a library thread; the record is valid during the call only. */
static void on_new_data(KeloData* record) {
    (void)record;
    atomic_fetch_add(&records, 1u);
}

static void sleep_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* A recording plays once; it is over when no record came for a second. */
static void wait_for_replay_end(void) {
    unsigned last = 0;
    int quiet_ms = 0;
    for (int waited = 0; waited < 30000 && quiet_ms < 1000; waited += 100) {
        sleep_ms(100);
        unsigned now = atomic_load(&records);
        quiet_ms = (now == last && now > 0) ? quiet_ms + 100 : 0;
        last = now;
    }
}

int main(int argc, char** argv) {
    setlocale(LC_ALL, "");
    printf("libkelodevice %s (headers %s)\n", KeloGetVersion(), KELO_VERSION_STRING);
    if (strcmp(KeloGetVersion(), KELO_VERSION_STRING) != 0) fprintf(stderr, "warning: headers and library differ\n");

    RegisterCallBack(eOnNewData, KELO_CALLBACK((KeloNewDataCallBack)on_new_data));
    if (argc > 1) {
        wchar_t path[4096];
        const size_t room = sizeof path / sizeof path[0];
        const size_t length = mbstowcs(path, argv[1], room);
        if (length == (size_t)-1 || length >= room) { /* not in the locale's encoding, or too long to end */
            fprintf(stderr, "not a usable file name: %s\n", argv[1]);
            return 2;
        }
        EnalebFileDataMode(path);
    }
    OpenKeloDeviceNoZMQ();
    if (argc > 1) wait_for_replay_end();
    else sleep_ms(500);
    KeloData d = GetData();
    CloseKeloDevice();
    UnRegisterCallBacks();

    printf("mode %d, batteries left %d right %d base %d\n", GetDataMode(), GetBatteryNumber(1), GetBatteryNumber(2),
           GetBatteryNumber(3));
    printf("records %u right.sequence %u left.battery %u head %.6f %.6f %.6f\n", atomic_load(&records),
           (unsigned)d.rightHand.sequence, (unsigned)d.leftHand.battery, d.head.position.x, d.head.position.y,
           d.head.position.z);
    return (argc > 1 && atomic_load(&records) == 0) ? 1 : 0;
}
