# The Python host of the exit tests: exits while the library streams,
# records, publishes, queries versions and calls two registered callbacks.
# argv: way ("exit" is sys.exit(0), "end" the end of the script), UDP port,
# file of 64-byte frames, recording path.
import socket
import sys
import threading
import time

import kelodevice

way, port, frames_path, recording = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
with open(frames_path, "rb") as f:
    frames = f.read()
seen = []
kelodevice.register_callback(kelodevice.CallBackType.eOnNewData, lambda record: seen.append(record.head.position.x))
kelodevice.register_callback(kelodevice.CallBackType.eOnNewDataZmQ, lambda record: None)
kelodevice.enable_udp_mode("127.0.0.1")
kelodevice.open(zmq=True)
if int(kelodevice.error()) != 0:
    sys.exit(3)  # a port was taken after the driver chose it: it tries again
kelodevice.start_recording(recording)


def send():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    offset = 0
    while True:
        s.sendto(frames[offset:offset + 64], ("127.0.0.1", port))
        offset = (offset + 64) % len(frames)
        time.sleep(0.0005)


threading.Thread(target=send, daemon=True).start()
device = 0
while len(seen) < 40:
    kelodevice.device_version(device)
    kelodevice.get_data()
    device = (device + 1) % 4
    time.sleep(0.002)
print("streaming", len(seen), flush=True)
if way == "exit":
    sys.exit(0)
