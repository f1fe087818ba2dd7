/* A C client built against the public headers only. */
#include <stdio.h>
#include <kelo/kelodevice.h>

/* Exit code 0 means that every checked export gave its expected value. */
int main(void) {
    int mode = GetDataMode();
    OpenKeloDeviceNoZMQ();
    KeloData data = GetData();
    bool closed = CloseKeloDevice();
    if (WHO_AM_I() != 37 || init_Kelo_sins() != 0 || IsHuaweiDisplayExist()) return 1;
    /* Printed before the comparison, so a mismatch leaves its values in the output. */
    printf("mode %d, head w %.1f, closed %d\n", mode, data.head.rotation.w, closed ? 1 : 0);
    if (mode != 0 || data.head.rotation.w != 1.0f || !closed) return 1;
    return 0;
}
