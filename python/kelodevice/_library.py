"""Finding and loading libkelodevice, with the prototype of every function used.

Where the library is looked for, first match wins:
  1. $KELODEVICE_LIBRARY, a path to the library file (nothing else is tried);
  2. installed by `cmake --install` or the Debian package: the library
     directory recorded, relative to the module, at install time;
     installed by `pip install`: below the prefix recorded then
     ($KELODEVICE_PREFIX), else below the prefix of the Python environment;
  3. in a source checkout: <checkout>/build/src/libkelodevice.so;
  4. the system's loader (ldconfig's cache, by the library's name).
"""
import ctypes
import ctypes.util
import os
import sys
import sysconfig

from .records import KeloData, KeloLinkCounters, KVector3, RunStatistics

ENVIRONMENT_VARIABLE = "KELODEVICE_LIBRARY"
# The library whose records this module mirrors (its SONAME carries the
# project's KELO_SOVERSION).
SONAME = "libkelodevice.so.0"

_c_bool, _c_int, _c_uint, _c_float, _c_double = (ctypes.c_bool, ctypes.c_int, ctypes.c_uint, ctypes.c_float,
                                                 ctypes.c_double)
_c_char_p, _c_wchar_p, _void = ctypes.c_char_p, ctypes.c_wchar_p, None
_bytes_p = ctypes.POINTER(ctypes.c_ubyte)
_u16_p = ctypes.POINTER(ctypes.c_uint16)

# name: (result, argument types)
PROTOTYPES = {
    "KeloGetVersion": (_c_char_p, []),
    "OpenKeloDevice": (_void, []),
    "OpenKeloDeviceNoZMQ": (_void, []),
    "CloseKeloDevice": (_c_bool, []),
    "GetKeloError": (_c_int, []),
    "EnableUsbDataMode": (_void, []),
    "EnableUDPDateMode": (_void, [_c_char_p]),
    "EnalebFileDataMode": (_void, [_c_wchar_p]),
    "GetDataMode": (_c_int, []),
    "StartRecRawData": (_void, [_c_wchar_p]),
    "StopRecRawData": (_void, []),
    "RegisterCallBack": (_void, [_c_int, ctypes.c_void_p]),
    "UnRegisterCallBacks": (_void, []),
    "SetCellingMode": (_void, [_c_bool]),
    "SetHmdTrackingCenter": (_void, [KVector3]),
    "SetHeadOriginPosition": (_void, [_c_double, _c_double, _c_double]),
    "setPermitHttp": (_void, [_c_bool]),
    "SetEnableKeloDebug": (_void, [_c_bool]),
    "SetConfig_Bool": (_void, [_c_char_p, _c_bool]),
    "SetConfig_Int": (_void, [_c_char_p, _c_int]),
    "SetConfig_Double": (_void, [_c_char_p, _c_double]),
    "SetConfig_String": (_void, [_c_char_p, _c_char_p]),
    "EnableDataCheck": (_void, [_c_bool]),
    "GetData": (KeloData, []),
    "GetBatteryNumber": (_c_int, [_c_int]),
    "GetConnectedType": (_c_int, []),
    "GetConnectedProductsType": (_c_int, []),
    "GetDevVersion": (_void, [_c_int, _u16_p, _u16_p, _u16_p]),
    "GetRunDbgData": (RunStatistics, []),
    "GetTurnAroundCount": (_c_uint, []),
    "GetCalibrationCount": (_c_uint, []),
    "KeloGetLinkCounters": (_c_bool, [ctypes.POINTER(KeloLinkCounters)]),
    "DevSendComand": (_void, [_bytes_p]),
    "OpenTouchPadData": (_void, []),
    "SetDeviceTypeDetail": (_c_int, [_c_int]),
    "SetCommunicationType": (_c_int, [_c_int]),
    "triggerHapticPulse": (_c_bool, [_c_int, _c_int]),
    "triggerHapticPulseM1": (_c_bool, [_c_int, _c_float, _c_float, _c_float]),
}


def candidates():
    """The places tried, in order (see the module's text)."""
    explicit = os.environ.get(ENVIRONMENT_VARIABLE)
    if explicit:
        return [explicit]
    here = os.path.dirname(os.path.abspath(__file__))
    places = []
    try:
        from . import _installed
    except ImportError:
        checkout = os.path.dirname(os.path.dirname(here))
        places.append(os.path.join(checkout, "build", "src", "libkelodevice.so"))
    else:
        directory = getattr(_installed, "LIBRARY_DIRECTORY", None)
        if directory is not None:  # cmake --install
            places.append(os.path.normpath(os.path.join(here, directory, _installed.LIBRARY_NAME)))
        else:  # pip install
            prefix = getattr(_installed, "PREFIX", None) or sys.prefix
            places.extend(os.path.join(prefix, libdir, SONAME) for libdir in _prefix_library_directories())
    system = ctypes.util.find_library("kelodevice")
    if system:
        places.append(system)
    return places


def _prefix_library_directories():
    """Where a prefix holds its libraries: lib/<multiarch> (Debian's /usr), then lib."""
    multiarch = sysconfig.get_config_var("MULTIARCH")
    return [os.path.join("lib", multiarch), "lib"] if multiarch else ["lib"]


def load():
    """The loaded library with its prototypes set; OSError naming every place tried."""
    tried = []
    places = candidates()
    for place in places:
        # A path that is not there is skipped quietly; one that is there but
        # does not load is an error worth showing (wrong architecture, missing
        # dependency), unless a later place loads.
        if os.sep in place and not os.path.exists(place):
            tried.append(f"{place}: not there")
            continue
        try:
            library = ctypes.CDLL(place)
        except OSError as error:
            tried.append(f"{place}: {error}")
            continue
        _set_prototypes(library)
        library.kelo_path = place
        return library
    hint = f"set {ENVIRONMENT_VARIABLE} to the library file"
    raise OSError("libkelodevice not found (" + "; ".join(tried or ["no place to look"]) + f"); {hint}")


def _set_prototypes(library):
    for name, (result, arguments) in PROTOTYPES.items():
        function = getattr(library, name)  # AttributeError: a library older than this module
        function.restype = result
        function.argtypes = arguments
