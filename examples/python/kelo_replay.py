#!/usr/bin/env python3
"""Watch the kit from Python through libkelodevice.

    kelo_replay.py                 the USB receiver, for --seconds (default 3)
    kelo_replay.py FILE.raw        plays a recording made by the library or by `kelodev simulate --out`
    kelo_replay.py FILE.raw --json one JSON line per second with the whole record (standard output
                                   holds these only; the rest goes to standard error)

Run it from a source checkout (it finds python/ and build/) or with the
package installed; $KELODEVICE_LIBRARY names the library file explicitly.
"""
import argparse
import json
import math
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import kelodevice  # noqa: E402


def finite(value):
    """NaN and the infinities have no JSON form: they are written as null."""
    if isinstance(value, dict):
        return {key: finite(item) for key, item in value.items()}
    if isinstance(value, list):
        return [finite(item) for item in value]
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def take_standard_output():
    """The library prints lines of its own on descriptor 1: keep a copy of it for
    our output and point descriptor 1 at standard error."""
    sys.stdout.flush()
    ours = os.fdopen(os.dup(sys.stdout.fileno()), "w", buffering=1)
    os.dup2(sys.stderr.fileno(), sys.stdout.fileno())
    return ours


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("recording", nargs="?", help="raw-data recording to play (file mode)")
    parser.add_argument("--seconds", type=float, default=3.0, help="how long to watch the USB receiver")
    parser.add_argument("--json", action="store_true", help="print the record as JSON once a second")
    args = parser.parse_args()
    # With --json standard output is JSON only; the text lines go beside it.
    out = take_standard_output() if args.json else sys.stdout
    text = sys.stderr if args.json else sys.stdout

    print(f"libkelodevice {kelodevice.version()} from {kelodevice.library_path()}", file=text)
    records = 0
    arrived = threading.Event()

    def on_new_data(record):  # a library thread; the record is a copy
        nonlocal records
        records += 1
        arrived.set()

    def on_button(device, button):
        print(f"pressed: device {device} button {button:#x}", file=text)

    kelodevice.register_callback(kelodevice.CallBackType.eOnNewData, on_new_data)
    kelodevice.register_callback(kelodevice.CallBackType.eOnButtonPressed, on_button)
    if args.recording:
        try:
            kelodevice.enable_file_mode(args.recording)  # raises for a file that does not open
        except OSError as error:
            parser.error(f"cannot replay {args.recording}: {error.strerror}")
    kelodevice.open(zmq=False)

    started = last_print = last_arrival = time.monotonic()
    seen = 0
    while True:
        time.sleep(0.1)
        now = time.monotonic()
        if args.json and now - last_print >= 1.0:
            print(json.dumps(finite(kelodevice.as_dict(kelodevice.get_data())), allow_nan=False), file=out)
            last_print = now
        if args.recording:
            # A recording plays once: it is over when no record came for a second.
            if records != seen:
                seen, last_arrival = records, now
            elif records and now - last_arrival > 1.0:
                break
            if now - started > 30:
                break
        elif now - started >= args.seconds:
            break
    record = kelodevice.get_data()
    kelodevice.close()
    kelodevice.unregister_callbacks()

    batteries = [kelodevice.battery_number(d) for d in (1, 2, 3)]
    print(f"mode {int(kelodevice.data_mode())}, batteries left {batteries[0]} right {batteries[1]} base {batteries[2]}",
          file=text)
    head = record.head.position
    print(f"records {records} right.sequence {record.rightHand.sequence} left.battery {record.leftHand.battery} "
          f"head {head.x:.6f} {head.y:.6f} {head.z:.6f}", file=text)
    return 1 if args.recording and records == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
