"""The library's exported functions with Python types.

Each function names the export it calls. Nothing here keeps state of its own
except the callback thunks, which must outlive any call the library may still
be making into them.
"""
import atexit
import ctypes
import enum
import os
import threading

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
# calling the old pointer while a new one replaces it.
_thunks = []
_thunks_lock = threading.Lock()


def register_callback(kind, function):
    """RegisterCallBack: calls function(...) with the event's arguments (see
    CallBackType); None clears the slot. Runs on the library's threads."""
    kind = CallBackType(kind)
    if function is None:
        lib.RegisterCallBack(int(kind), None)
        return
    signature, adapt = _ADAPTERS[kind]
    thunk = signature(adapt(function))
    with _thunks_lock:
        _thunks.append(thunk)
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
    # The library's threads outlive the interpreter; they must not call into it
    # while it shuts down.
    if _thunks:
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
    lib.EnableUDPDateMode(ip.encode())


def enable_file_mode(path):
    """EnalebFileDataMode: replay a raw-data recording."""
    lib.EnalebFileDataMode(os.fspath(path))


def data_mode():
    return DataMode(lib.GetDataMode())


def start_recording(path):
    lib.StartRecRawData(os.fspath(path))


def stop_recording():
    lib.StopRecRawData()


# ---- queries ----
def get_data():
    """GetData: the published record, a KeloData."""
    return lib.GetData()


def battery_number(device):
    """GetBatteryNumber: (level + 2) // 3 for 1 left, 2 right, 3 base station."""
    return lib.GetBatteryNumber(int(device))


def connected_type():
    return lib.GetConnectedType()


def connected_products_type():
    return lib.GetConnectedProductsType()


def device_version(device):
    """GetDevVersion: three numbers; None before a product is recognised (the library writes nothing),
    then (0, 0, 0) until the device has told its version."""
    unset = 0xFFFF
    parts = [ctypes.c_uint16(unset) for _ in range(3)]
    lib.GetDevVersion(int(device), *(ctypes.byref(p) for p in parts))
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
    return lib.triggerHapticPulse(int(device), int(intensity))


def trigger_haptic_pulse_m1(device, a, b, c):
    return lib.triggerHapticPulseM1(int(device), float(a), float(b), float(c))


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
    return lib.SetDeviceTypeDetail(int(role))


def set_communication_type(kind):
    return lib.SetCommunicationType(int(kind))


# ---- configuration and switches ----
def set_config(key, value):
    """SetConfig_Bool/_Int/_Double/_String, chosen by the value's type."""
    key = key.encode()
    if isinstance(value, bool):
        lib.SetConfig_Bool(key, value)
    elif isinstance(value, int):
        lib.SetConfig_Int(key, value)
    elif isinstance(value, float):
        lib.SetConfig_Double(key, value)
    elif isinstance(value, str):
        lib.SetConfig_String(key, value.encode())
    else:
        raise TypeError(f"a configuration value is bool, int, float or str, not {type(value).__name__}")


def enable_data_check(on=True):
    lib.EnableDataCheck(bool(on))


def set_ceiling_mode(on):
    lib.SetCellingMode(bool(on))


def set_debug(on):
    lib.SetEnableKeloDebug(bool(on))


def set_permit_http(on):
    lib.setPermitHttp(bool(on))


def set_hmd_tracking_center(x, y, z):
    lib.SetHmdTrackingCenter(KVector3(x, y, z))


def set_head_origin_position(x, y, z):
    lib.SetHeadOriginPosition(float(x), float(y), float(z))


__all__ = sorted(name for name, value in globals().items()
                 if not name.startswith("_") and getattr(value, "__module__", None) == __name__) + [
                     "lib", "COMMAND_FRAME_SIZE"]
