"""The library's exported functions with Python types.

Each function names the export it calls, and passes its arguments through the
converters of _arguments.py. Nothing here keeps state of its own except the
callback thunks, which must outlive any call the library may still be making
into them, and whether the exit handler has run.
"""
import atexit
import ctypes
import enum
import os
import threading

from . import _arguments as arg
from . import _library
from .records import KeloData, KeloLinkCounters, KVector3, RunStatistics


class DataMode(enum.IntEnum):
    eUSBData = 0
    eNetWorkData = 1
    eFileRawData = 2


class DeviceTypeDetail(enum.IntEnum):
    eUnknown = -1
    eHmd = 0
    eLeftController = 1
    eRightController = 2
    eBaseStation = 3
    eVx1HeadAir = 4


class KeloErrorCode(enum.IntEnum):
    KVR_ERROR_NONE = 0
    KVR_ERROR_UNKNOWN = 1
    KVR_ERROR_NOT_INITIALED = 2
    KVR_ERROR_IN_DATA_ERROR = 3
    KVR_ERROR_ABORT_DATA = 4


class CallBackType(enum.IntEnum):
    eOnButtonPressed = 0
    eOnButtonRelease = 1
    eOnButtonDoubleClicked = 2
    eOnKeloDriverStarted = 3
    eOnKeloDriverFinished = 4
    eOnNewData = 5
    eOnDeviceInfo = 6
    eOnClientCommand = 7
    eOnNewDataZmQ = 8
    eOnButtonDoubleClickedZmQ = 9
    eOnDevCmd = 10
    eOnCmdSetResult = 11


lib = _library.load()
COMMAND_FRAME_SIZE = 64

# The C signature of each callback type (include/kelo/kelodevice.h).
_BUTTON = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_uint)
_DRIVER = ctypes.CFUNCTYPE(None)
_NEW_DATA = ctypes.CFUNCTYPE(None, ctypes.POINTER(KeloData))
_DEVICE_INFO = ctypes.CFUNCTYPE(None, ctypes.c_uint, ctypes.c_bool)
_CLIENT_COMMAND = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
_DEV_CMD = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.POINTER(ctypes.c_ubyte))
_CMD_SET_RESULT = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_bool, ctypes.POINTER(ctypes.c_ubyte))


def _frame(pointer):
    return bytes(pointer[:COMMAND_FRAME_SIZE]) if pointer else b""


# type: (C signature, adapter from the C arguments to the Python callback's).
# Pointers are valid during the call only, so records and frames are copied.
_ADAPTERS = {
    CallBackType.eOnButtonPressed: (_BUTTON, lambda f: lambda d, b: f(d, b)),
    CallBackType.eOnButtonRelease: (_BUTTON, lambda f: lambda d, b: f(d, b)),
    CallBackType.eOnButtonDoubleClicked: (_BUTTON, lambda f: lambda d, b: f(d, b)),
    CallBackType.eOnButtonDoubleClickedZmQ: (_BUTTON, lambda f: lambda d, b: f(d, b)),
    CallBackType.eOnKeloDriverStarted: (_DRIVER, lambda f: lambda: f()),
    CallBackType.eOnKeloDriverFinished: (_DRIVER, lambda f: lambda: f()),
    CallBackType.eOnNewData: (_NEW_DATA, lambda f: lambda r: f(KeloData.from_buffer_copy(r.contents))),
    CallBackType.eOnNewDataZmQ: (_NEW_DATA, lambda f: lambda r: f(KeloData.from_buffer_copy(r.contents))),
    CallBackType.eOnDeviceInfo: (_DEVICE_INFO, lambda f: lambda mask, ok: f(mask, ok)),
    CallBackType.eOnClientCommand: (_CLIENT_COMMAND,
                                    lambda f: lambda text: f((text or b"").decode("utf-8", "replace"))),
    CallBackType.eOnDevCmd: (_DEV_CMD, lambda f: lambda code, frame: f(code, _frame(frame))),
    CallBackType.eOnCmdSetResult: (_CMD_SET_RESULT, lambda f: lambda t, ok, frame: f(t, ok, _frame(frame))),
}

# Every thunk ever registered stays alive: a library thread may still be
# calling the old pointer while a new one replaces it. Once the exit handler
# has run no thunk is handed out any more (see _stop_calling_python).
_thunks = []
_thunks_lock = threading.Lock()
_exiting = False


def register_callback(kind, function):
    """RegisterCallBack: calls function(...) with the event's arguments (see
    CallBackType); None clears the slot. Runs on the library's threads."""
    kind = CallBackType(kind)
    if function is None:
        lib.RegisterCallBack(int(kind), None)
        return
    signature, adapt = _ADAPTERS[kind]
    thunk = signature(adapt(arg.callback(function, "function")))
    with _thunks_lock:
        if _exiting:
            raise RuntimeError("the interpreter is exiting: no callback is registered any more")
        _thunks.append(thunk)
        # Under the lock, so that the exit handler cannot slip in between.
        lib.RegisterCallBack(int(kind), ctypes.cast(thunk, ctypes.c_void_p))


def on_new_data(function):
    """Decorator: function(record) for every new record (a KeloData copy)."""
    register_callback(CallBackType.eOnNewData, function)
    return function


def unregister_callbacks():
    """UnRegisterCallBacks."""
    lib.UnRegisterCallBacks()


@atexit.register
def _stop_calling_python():
    # The library's threads outlive the interpreter, and one that enters a
    # thunk after finalization has begun is ended there with pthread_exit, in
    # the middle of the library's code. So the callbacks go while the
    # interpreter is still whole: UnRegisterCallBacks returns once no callback
    # runs in another thread (it releases the GIL, as every export does, so a
    # callback waiting for the GIL can finish), and the thunks it may still be
    # running stay alive in _thunks meanwhile. Always called, since a caller may
    # have registered through lib; outside the lock, since a callback it waits
    # for may register. Nothing registers after it, not even a later exit
    # handler: the library's own exit code, which runs after the interpreter is
    # gone, finds no callback either.
    global _exiting
    with _thunks_lock:
        _exiting = True
    lib.UnRegisterCallBacks()


def version():
    """KeloGetVersion: the library's version text, e.g. "0.1.0"."""
    return lib.KeloGetVersion().decode()


def library_path():
    return lib.kelo_path


# ---- lifecycle and modes ----
def open(zmq=True):  # noqa: A001 - the library's own verb
    """OpenKeloDevice, or OpenKeloDeviceNoZMQ with zmq=False."""
    (lib.OpenKeloDevice if zmq else lib.OpenKeloDeviceNoZMQ)()


def close():
    """CloseKeloDevice (always True)."""
    return lib.CloseKeloDevice()


def error():
    """GetKeloError."""
    return KeloErrorCode(lib.GetKeloError())


def enable_usb_mode():
    lib.EnableUsbDataMode()


def enable_udp_mode(ip=""):
    """EnableUDPDateMode; the text is only logged (the peer filter is a setting)."""
    lib.EnableUDPDateMode(arg.ipv4_text(ip, "ip"))


def enable_file_mode(path):
    """EnalebFileDataMode: replay a raw-data recording. A file that does not open for
    reading raises (FileNotFoundError, PermissionError, ...) and leaves the mode as it was."""
    lib.EnalebFileDataMode(arg.readable_file(path, "path"))


def data_mode():
    return DataMode(lib.GetDataMode())


def start_recording(path):
    lib.StartRecRawData(arg.wide_text(path, "path"))


def stop_recording():
    lib.StopRecRawData()


# ---- queries ----
def get_data():
    """GetData: the published record, a KeloData."""
    return lib.GetData()


def battery_number(device):
    """GetBatteryNumber: (level + 2) // 3 for 1 left, 2 right, 3 base station."""
    return lib.GetBatteryNumber(arg.c_int(device, "device"))


def connected_type():
    return lib.GetConnectedType()


def connected_products_type():
    return lib.GetConnectedProductsType()


def device_version(device):
    """GetDevVersion: three numbers; None before a product is recognised (the library writes nothing),
    then (0, 0, 0) until the device has told its version."""
    unset = 0xFFFF
    parts = [ctypes.c_uint16(unset) for _ in range(3)]
    lib.GetDevVersion(arg.c_int(device, "device"), *(ctypes.byref(p) for p in parts))
    values = tuple(p.value for p in parts)
    return None if values == (unset, unset, unset) else values


def run_statistics():
    """GetRunDbgData, a RunStatistics."""
    return lib.GetRunDbgData()


def link_counters():
    """KeloGetLinkCounters, a KeloLinkCounters (data-check and sender-filter drops, the UDP port and peer)."""
    counters = KeloLinkCounters()
    lib.KeloGetLinkCounters(ctypes.byref(counters))
    return counters


def turn_around_count():
    return lib.GetTurnAroundCount()


def calibration_count():
    return lib.GetCalibrationCount()


# ---- commands and haptics ----
def trigger_haptic_pulse(device, intensity):
    return lib.triggerHapticPulse(arg.c_int(device, "device"), arg.c_int(intensity, "intensity"))


def trigger_haptic_pulse_m1(device, a, b, c):
    return lib.triggerHapticPulseM1(arg.c_int(device, "device"), arg.c_float(a, "a"), arg.c_float(b, "b"),
                                    arg.c_float(c, "c"))


def send_command(frame):
    """DevSendComand with a 64-byte frame; returns the frame as the library left it."""
    if len(frame) != COMMAND_FRAME_SIZE:
        raise ValueError(f"a command frame is {COMMAND_FRAME_SIZE} bytes, not {len(frame)}")
    buffer = (ctypes.c_ubyte * COMMAND_FRAME_SIZE).from_buffer_copy(bytes(frame))
    lib.DevSendComand(buffer)
    return bytes(buffer)


def open_touchpad_data():
    lib.OpenTouchPadData()


def set_device_type_detail(role):
    return lib.SetDeviceTypeDetail(arg.c_int(role, "role"))


def set_communication_type(kind):
    return lib.SetCommunicationType(arg.c_int(kind, "kind"))


# ---- configuration and switches ----
def set_config(key, value):
    """SetConfig_Bool/_Int/_Double/_String, chosen by the value's type (a text is str, bytes or
    os.PathLike)."""
    key = arg.text(key, "key")
    if isinstance(value, bool):
        lib.SetConfig_Bool(key, value)
    elif isinstance(value, int):
        lib.SetConfig_Int(key, arg.c_int(value, "value"))
    elif isinstance(value, float):
        lib.SetConfig_Double(key, value)
    elif isinstance(value, (str, bytes, os.PathLike)):
        lib.SetConfig_String(key, arg.text(value, "value"))
    else:
        raise TypeError(f"a configuration value is bool, int, float or a text, not {type(value).__name__}")


def enable_data_check(on=True):
    lib.EnableDataCheck(bool(on))


def set_ceiling_mode(on):
    lib.SetCellingMode(bool(on))


def set_debug(on):
    lib.SetEnableKeloDebug(bool(on))


def set_permit_http(on):
    lib.setPermitHttp(bool(on))


def set_hmd_tracking_center(x, y, z):
    lib.SetHmdTrackingCenter(KVector3(arg.c_float(x, "x"), arg.c_float(y, "y"), arg.c_float(z, "z")))


def set_head_origin_position(x, y, z):
    lib.SetHeadOriginPosition(arg.c_double(x, "x"), arg.c_double(y, "y"), arg.c_double(z, "z"))


__all__ = sorted(name for name, value in globals().items()
                 if not name.startswith("_") and getattr(value, "__module__", None) == __name__) + [
                     "lib", "COMMAND_FRAME_SIZE"]
