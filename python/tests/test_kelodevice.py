"""The Python bindings against the built library, one test case per process.

ctest runs each case on its own (the device context lives as long as the
process) in a fresh HOME/XDG folder, with:
  KELODEVICE_LIBRARY  the library of the build tree
  KELODEV             the tool, which writes the kit recordings
  KELO_C_CLIENT       the C example, the reference for what a C client reads
  KELO_VERSION        the project version
Started by hand with these set and no arguments, it runs each case the same
way (its own process, a fresh folder); with a case name, that case alone.
"""
import ctypes
import gc
import json
import os
import pathlib
import re
import subprocess
import sys
import time
import unittest

import kelodevice
from kelodevice import CallBackType, DataMode, KeloData

RECORD_SIZE = 66  # one record of a raw-data recording
SUMMARY = re.compile(r"records (\d+) right\.sequence (\d+) left\.battery (\d+) head (\S+) (\S+) (\S+)")


def make_recording(name="kit.raw", seconds=1):
    subprocess.run([os.environ["KELODEV"], "simulate", "--out", name, "--seconds", str(seconds)], check=True,
                   stdout=subprocess.DEVNULL)
    return name, os.path.getsize(name) // RECORD_SIZE


def summary_of(command):
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    match = SUMMARY.search(out)
    if not match:
        raise AssertionError(f"no summary line in {out!r}")
    records, sequence, battery, *head = match.groups()
    return int(records), int(sequence), int(battery), [float(v) for v in head]


def wait_for(condition, seconds=15.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


class RecordLayout(unittest.TestCase):
    def test_fields_sit_at_the_bytes_the_c_header_fixes(self):
        self.assertEqual(ctypes.sizeof(KeloData), 318)
        record = KeloData()
        record.rightHand.sequence = 0xAB
        record.baseStation.battery = 0x01020304
        record.leftHand.auxValue = 1.0
        image = bytes(record)
        self.assertEqual(len(image), 318)
        self.assertEqual(image[297], 0xAB)
        self.assertEqual(image[314:318], bytes([4, 3, 2, 1]), "little-endian at 314")
        self.assertEqual(image[92 + 101:92 + 105], bytes([0, 0, 0x80, 0x3F]), "the odd offset of auxValue")
        self.assertEqual(KeloData.from_buffer_copy(image).baseStation.battery, 0x01020304)


class FreshContext(unittest.TestCase):
    def test_a_fresh_context_reports_its_defaults_and_its_version(self):
        self.assertEqual(kelodevice.version(), os.environ["KELO_VERSION"])
        self.assertEqual(kelodevice.data_mode(), DataMode.eUSBData)
        self.assertEqual(kelodevice.error(), kelodevice.KeloErrorCode.KVR_ERROR_NONE)
        record = kelodevice.get_data()
        self.assertEqual(record.head.rotation.w, 1.0)
        self.assertEqual(record.head.position.x, 0.0)
        self.assertEqual(bytes(kelodevice.run_statistics()), bytes(76))
        self.assertEqual(bytes(kelodevice.link_counters()), bytes(40))
        self.assertEqual(kelodevice.battery_number(0), 0)
        self.assertEqual((kelodevice.turn_around_count(), kelodevice.calibration_count()), (0, 0))
        self.assertTrue(kelodevice.close())

    def test_bad_arguments_are_refused_before_they_reach_the_library(self):
        with self.assertRaises(ValueError):
            kelodevice.send_command(bytes(63))
        with self.assertRaises(ValueError):
            kelodevice.register_callback(12, lambda: None)
        with self.assertRaises(TypeError):
            kelodevice.set_config("bDebugApp", [1])
        kelodevice.set_config("iHeadsetWindowWaitMs", 5)  # accepted and saved
        config = os.path.join(os.environ["XDG_CONFIG_HOME"], "KeloSDK", "keloConfig.json")  # a fresh folder
        with open(config) as text:
            self.assertIn('"iHeadsetWindowWaitMs": 5', text.read())


class Arguments(unittest.TestCase):
    # (function, arguments, exception, what the message names). Each would have
    # reached the library mangled (cut at the NUL, the low 32 bits of the number,
    # infinity for the float), or failed with an error that says nothing useful.
    WRONG = [
        ("set_config", ("iHeadsetWindowWaitMs", 2 ** 32 + 5), OverflowError, "value"),
        ("set_config", ("iHeadsetWindowWaitMs", -2 ** 31 - 1), OverflowError, "value"),
        ("battery_number", (2 ** 32 + 1,), OverflowError, "device"),
        ("device_version", (2 ** 64 + 1,), OverflowError, "device"),
        ("trigger_haptic_pulse", (1, 2 ** 31), OverflowError, "intensity"),
        ("battery_number", (1.5,), ValueError, "device"),
        ("battery_number", ("1",), TypeError, "device"),
        ("trigger_haptic_pulse_m1", (1, 1e39, 0.0, 0.0), OverflowError, "a"),
        ("set_hmd_tracking_center", (0.0, -1e39, 0.0), OverflowError, "y"),
        ("set_config", ("iHeadsetWindowWaitMs\0tail", 1), ValueError, "key"),
        ("set_config", ("sZmqBindAddress", "127.0.0.1\0junk"), ValueError, "value"),
        ("set_config", (5, 1), TypeError, "key"),
        ("enable_file_mode", ("kit\0.raw",), ValueError, "path"),
        ("enable_file_mode", (b"\xff.raw",), ValueError, "path"),
        ("start_recording", ("rec\0.raw",), ValueError, "path"),
        ("enable_udp_mode", ("127.0.0.1\0",), ValueError, "ip"),
        ("enable_udp_mode", ("localhost",), ValueError, "ip"),
        ("enable_udp_mode", ("256.1.1.1",), ValueError, "ip"),
        ("enable_udp_mode", ("::1",), ValueError, "ip"),
        ("enable_udp_mode", (5,), TypeError, "ip"),
        ("register_callback", (CallBackType.eOnNewData, 5), TypeError, "function"),
        ("register_callback", (CallBackType.eOnButtonPressed, "print"), TypeError, "function"),
    ]

    def test_what_would_be_mangled_is_refused_with_the_argument_named(self):
        for function, arguments, exception, named in self.WRONG:
            with self.subTest(function=function, arguments=arguments):
                with self.assertRaises(exception) as caught:
                    getattr(kelodevice, function)(*arguments)
                self.assertIn(named, str(caught.exception))
                if exception is OverflowError:
                    self.assertIn("range", str(caught.exception))
        # Nothing of it reached the library, not even cut short.
        self.assertEqual(kelodevice.data_mode(), DataMode.eUSBData)
        for cut in ("kit", "rec"):
            self.assertFalse(os.path.exists(cut), f"a file named by a text cut at its NUL: {cut}")
        config = os.path.join(os.environ["XDG_CONFIG_HOME"], "KeloSDK", "keloConfig.json")
        if os.path.exists(config):
            with open(config) as text:
                self.assertNotIn("iHeadsetWindowWaitMs", text.read())

    def test_texts_and_paths_are_str_bytes_or_path_objects_alike(self):
        forms = [str, os.fsencode, pathlib.Path]
        for records, form in enumerate(forms, start=1):
            name = f"kit{records}.raw"
            with open(name, "wb") as recording:
                recording.write((b"W\0" + bytes(64)) * records)  # hand-made: frames all zero
            kelodevice.enable_file_mode(form(name))
            self.assertEqual(kelodevice.data_mode(), DataMode.eFileRawData)
            self.assertEqual(kelodevice.link_counters().replayBytesTotal, RECORD_SIZE * records,
                             f"{form.__name__}: the library opened {name}")
            kelodevice.start_recording(form(f"rec{records}.raw"))
            kelodevice.stop_recording()
            self.assertTrue(os.path.exists(f"rec{records}.raw"), form.__name__)
        kelodevice.set_config("sHmdLibraryPath", pathlib.Path("/opt/hmd/libHmd.so"))
        kelodevice.set_config(b"sZmqBindAddress", b"127.0.0.1")
        config = os.path.join(os.environ["XDG_CONFIG_HOME"], "KeloSDK", "keloConfig.json")
        with open(config) as text:
            saved = json.load(text)
        self.assertEqual(saved["sHmdLibraryPath"], "/opt/hmd/libHmd.so")
        self.assertEqual(saved["sZmqBindAddress"], "127.0.0.1")

    def test_file_mode_with_a_file_that_does_not_open_raises_and_keeps_the_mode(self):
        os.mkdir("folder.raw")
        for path, exception in [("missing.raw", FileNotFoundError), (pathlib.Path("folder.raw"), IsADirectoryError)]:
            with self.subTest(path=path):
                with self.assertRaises(exception) as caught:
                    kelodevice.enable_file_mode(path)
                self.assertIn(str(path), str(caught.exception))
                self.assertEqual(kelodevice.data_mode(), DataMode.eUSBData)


class Replay(unittest.TestCase):
    def test_a_replay_reaches_python_as_it_reaches_a_c_client(self):
        name, records = make_recording()
        self.assertGreater(records, 300)
        seen = []
        # No reference kept here: the module keeps the callback alive.
        kelodevice.register_callback(CallBackType.eOnNewData, lambda record: seen.append(bytes(record)))
        gc.collect()
        kelodevice.enable_file_mode(name)
        self.assertEqual(kelodevice.data_mode(), DataMode.eFileRawData)
        kelodevice.open(zmq=False)
        self.assertTrue(wait_for(lambda: len(seen) >= records), f"{len(seen)} of {records} records")
        self.assertFalse(kelodevice.trigger_haptic_pulse(1, 100), "no haptics in file mode")
        kelodevice.close()
        record = kelodevice.get_data()
        kelodevice.unregister_callbacks()

        self.assertEqual(len(seen), records)
        self.assertEqual(seen[-1], bytes(record), "the callback's record is the published one")
        self.assertEqual(kelodevice.battery_number(1), (record.leftHand.battery + 2) // 3)
        c_records, sequence, battery, head = summary_of([os.environ["KELO_C_CLIENT"], name])
        self.assertEqual(c_records, records)
        self.assertEqual(record.rightHand.sequence, sequence)
        self.assertEqual(record.leftHand.battery, battery)
        for got, want in zip(record.head.position, head):
            self.assertAlmostEqual(got, want, places=5)

    def test_the_example_script_replays_a_recording(self):
        name, records = make_recording()
        script = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "python", "kelo_replay.py")
        got = summary_of([sys.executable, script, name])
        self.assertEqual(got[:3], summary_of([os.environ["KELO_C_CLIENT"], name])[:3])
        self.assertEqual(got[0], records)

    def test_the_example_script_with_json_writes_json_only(self):
        name, _ = make_recording(seconds=2.5)
        script = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "python", "kelo_replay.py")
        run = subprocess.run([sys.executable, script, name, "--json"], check=True, capture_output=True, text=True)
        lines = run.stdout.splitlines()
        self.assertTrue(lines, run.stderr)
        for line in lines:
            self.assertIn("head", json.loads(line))
        self.assertRegex(run.stderr, SUMMARY, "the text lines go to standard error")


# Exits while the library calls it: a callback that does some work, a replay
# that goes on for long after the exit, and the exit itself (argv[2]): "exit"
# is sys.exit(0), "end" the end of the script. Its own exit handler, which runs
# before the module's, says how far the replay had come.
EXIT_WHILE_CALLBACKS_FLOW = """
import atexit, sys, threading
import kelodevice
seen = []
started = threading.Event()
def on_new_data(record):
    seen.append(sum(record.head.position))
    if len(seen) == 50:
        started.set()
kelodevice.register_callback(kelodevice.CallBackType.eOnNewData, on_new_data)
kelodevice.register_callback(kelodevice.CallBackType.eOnNewDataZmQ, lambda record: None)
atexit.register(lambda: print("records at exit", len(seen), flush=True))
kelodevice.enable_file_mode(sys.argv[1])
kelodevice.open(zmq=False)
if not started.wait(30):
    sys.exit(3)
if sys.argv[2] == "exit":
    sys.exit(0)
"""

# An exit handler registered before the module's runs after it.
REGISTER_AFTER_THE_EXIT_HANDLER = """
import atexit
def register_late():
    try:
        kelodevice.register_callback(kelodevice.CallBackType.eOnNewData, print)
    except RuntimeError as error:
        print("refused:", error, flush=True)
atexit.register(register_late)
import kelodevice
"""


class Exit(unittest.TestCase):
    RUNS = 20

    def test_the_interpreter_exits_cleanly_while_callbacks_flow(self):
        name, records = make_recording("paced.raw", seconds=30)
        # As the library's own recorder writes it: no delays, so the replay runs
        # as fast as the work thread and the callbacks never pause.
        with open(name, "rb") as paced, open("kit.raw", "wb") as fast:
            data = bytearray(paced.read())
            data[1::RECORD_SIZE] = bytes(records)
            fast.write(data)
        for run in range(self.RUNS):
            how = ("exit", "end")[run % 2]
            child = subprocess.run([sys.executable, "-c", EXIT_WHILE_CALLBACKS_FLOW, "kit.raw", how],
                                   capture_output=True, text=True)
            self.assertEqual(child.returncode, 0, f"run {run} ({how}): {child.stderr[-2000:]}")
            at_exit = int(re.search(r"records at exit (\d+)", child.stdout).group(1))
            self.assertLess(at_exit, records, f"run {run}: the replay had ended before the exit")

    def test_no_callback_is_registered_after_the_exit_handler(self):
        child = subprocess.run([sys.executable, "-c", REGISTER_AFTER_THE_EXIT_HANDLER], capture_output=True,
                               text=True)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertIn("refused: the interpreter is exiting", child.stdout)


def _each_case_in_its_own_process():
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    cases = [case.id().split(".", 1)[1] for group in suite for case in group]
    isolated = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support", "run_isolated.sh")
    script = os.path.abspath(__file__)
    failed = [case for case in cases if subprocess.run([isolated, sys.executable, script, case]).returncode != 0]
    print(f"{len(cases) - len(failed)} of {len(cases)} cases passed" + (f"; failed: {failed}" if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    # Run as a whole, each case gets a process and a fresh HOME/XDG folder of its own, as under ctest.
    sys.exit(_each_case_in_its_own_process() if len(sys.argv) == 1 else unittest.main())
