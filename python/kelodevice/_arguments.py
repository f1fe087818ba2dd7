"""Python values as the C arguments of the exports, refused where ctypes would
mangle them: ctypes keeps the low 32 bits of an int that does not fit a C int,
turns a double beyond the float range into infinity and cuts a text at its
first NUL, all without a word. One function per C kind; every wrapper of
api.py goes through them, and each error names the argument.
"""
import ipaddress
import math
import operator
import os
import sys

INT_MIN, INT_MAX = -2 ** 31, 2 ** 31 - 1
FLOAT_MAX = 3.4028234663852886e38  # FLT_MAX: a finite double beyond it has no float of its own
# The library's wide paths become UTF-8 on their way to the file system.
WIDE_ENCODING = "utf-8"


def c_int(value, name):
    """An int argument: an integer (or a float with a whole value) within the C int's range."""
    try:
        number = operator.index(value)
    except TypeError:
        if not isinstance(value, float):
            raise TypeError(f"{name} is an integer, not {type(value).__name__}") from None
        if not value.is_integer():
            raise ValueError(f"{name} is an integer, not {value!r}") from None
        number = int(value)
    if not INT_MIN <= number <= INT_MAX:
        raise OverflowError(f"{name} is {number}, outside the C int range {INT_MIN}..{INT_MAX}")
    return number


def c_double(value, name):
    """A double argument: any real number a double holds (NaN and the infinities pass as given)."""
    if isinstance(value, (str, bytes, bytearray)):
        raise TypeError(f"{name} is a number, not {type(value).__name__}")
    try:
        return float(value)
    except TypeError:
        raise TypeError(f"{name} is a number, not {type(value).__name__}") from None
    except OverflowError:
        raise OverflowError(f"{name} is outside the C double range ±{sys.float_info.max!r}") from None


def c_float(value, name):
    """A float argument: as c_double, and a finite value within ±FLT_MAX."""
    number = c_double(value, name)
    if math.isfinite(number) and abs(number) > FLOAT_MAX:
        raise OverflowError(f"{name} is {number!r}, outside the C float range ±{FLOAT_MAX!r}")
    return number


def text(value, name):
    """A narrow text argument (char*): str (sent as UTF-8), bytes (as they are) or os.PathLike, without NUL."""
    try:
        value = os.fspath(value)
    except TypeError:
        raise TypeError(f"{name} is a str, bytes or os.PathLike, not {type(value).__name__}") from None
    if isinstance(value, str):
        try:
            # surrogateescape gives back the bytes of a name that os.fsdecode made.
            value = value.encode(WIDE_ENCODING, "surrogateescape")
        except UnicodeEncodeError:
            raise ValueError(f"{name} has a character that UTF-8 cannot carry: {value!r}") from None
    if b"\0" in value:
        raise ValueError(f"{name} contains a NUL character, where the library's text would end: {value!r}")
    return value


def wide_text(value, name):
    """A wide path argument (wchar_t*): as text(), and valid UTF-8, since the library turns it into UTF-8."""
    data = text(value, name)
    try:
        return data.decode(WIDE_ENCODING)
    except UnicodeDecodeError:
        raise ValueError(f"{name} is not valid UTF-8, so the library cannot name that file: {data!r}") from None


def ipv4_text(value, name):
    """A narrow text that is an IPv4 address in dotted form, or empty (no address)."""
    data = text(value, name)
    if data:
        try:
            ipaddress.IPv4Address(data.decode("ascii"))
        except (UnicodeDecodeError, ValueError):
            raise ValueError(f"{name} is not an IPv4 address (a.b.c.d) nor empty: {data!r}") from None
    return data


def readable_file(value, name):
    """A wide path to a file that opens for reading; the system's own error (FileNotFoundError,
    PermissionError, IsADirectoryError) otherwise, since the library would take it in silence."""
    path = wide_text(value, name)
    with open(path, "rb"):
        pass
    return path


def callback(function, name):
    """A callable, for a callback slot."""
    if not callable(function):
        raise TypeError(f"{name} is a callable or None, not {type(function).__name__}")
    return function
