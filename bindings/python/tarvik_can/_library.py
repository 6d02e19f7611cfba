"""The C library (tarvik.h) through ctypes: finding it and declaring its functions."""

import ctypes
import ctypes.util
import os
import sys

import can

OK = 0
E_INVALID_ARGUMENT = -1
E_NOT_FOUND = -2
E_IN_USE = -3
E_OPEN_FAILED = -4
E_NOT_PRESENT = -5
E_WRITE_FAILED = -6
E_CLOSED = -7
E_TIMEOUT = -8
E_BIT_RATE = -9
E_NO_DRIVER = -10
E_NOT_SIMULATED = -11
E_NO_MEMORY = -12

FRAME_TX = 0x01
FRAME_EXTENDED = 0x02
FRAME_REMOTE = 0x04
FRAME_ERROR = 0x08
FRAME_UNACKED = 0x40

SEND_EXTENDED = 0x02
SEND_REMOTE = 0x04
SEND_ECHO = 0x100
SEND_PERIODIC = 0x200

FILTER_EXTENDED = 0x02

COUNT_FRAMES = 0
COUNT_ERRORS = 1
COUNT_DROPPED = 2
COUNT_QUEUED = 5

VERSION_MAJOR = 1
# tarvik_send_wait came with 1.1.
VERSION_MINOR = 1


class Frame(ctypes.Structure):
    _fields_ = [
        ("host_time_us", ctypes.c_int64),
        ("adapter_time_ms", ctypes.c_uint32),
        ("id", ctypes.c_uint32),
        ("flags", ctypes.c_uint8),
        ("length", ctypes.c_uint8),
        ("present", ctypes.c_uint8),
        ("reserved", ctypes.c_uint8),
        ("data", ctypes.c_uint8 * 8),
    ]


assert ctypes.sizeof(Frame) == 32

_SESSION = ctypes.c_void_p
_U8P = ctypes.POINTER(ctypes.c_uint8)

# name: (result type, argument types)
_FUNCTIONS = {
    "tarvik_version": (ctypes.c_uint32, []),
    "tarvik_strerror": (ctypes.c_char_p, [ctypes.c_int]),
    "tarvik_list": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_size_t]),
    "tarvik_open": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(_SESSION)]),
    "tarvik_close": (ctypes.c_int, [_SESSION]),
    "tarvik_setup": (ctypes.c_int, [_SESSION, ctypes.c_uint32, ctypes.c_int, ctypes.c_int]),
    "tarvik_set_filter": (
        ctypes.c_int,
        [_SESSION, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint],
    ),
    "tarvik_send": (ctypes.c_int, [_SESSION, ctypes.c_uint32, ctypes.c_uint, _U8P, ctypes.c_uint]),
    "tarvik_send_wait": (
        ctypes.c_int,
        [_SESSION, ctypes.c_uint32, ctypes.c_uint, _U8P, ctypes.c_uint, ctypes.c_int],
    ),
    "tarvik_send_slot": (
        ctypes.c_int,
        [
            _SESSION,
            ctypes.c_uint,
            ctypes.c_uint32,
            ctypes.c_uint32,
            ctypes.c_uint,
            _U8P,
            ctypes.c_uint,
        ],
    ),
    "tarvik_abort": (ctypes.c_int, [_SESSION, ctypes.c_uint]),
    "tarvik_pause": (ctypes.c_int, [_SESSION, ctypes.c_int]),
    "tarvik_stop": (ctypes.c_int, [_SESSION]),
    "tarvik_receive": (ctypes.c_int, [_SESSION, ctypes.POINTER(Frame), ctypes.c_int]),
    "tarvik_receive_many": (
        ctypes.c_int,
        [_SESSION, ctypes.POINTER(Frame), ctypes.c_int, ctypes.c_int],
    ),
    "tarvik_counter": (ctypes.c_int, [_SESSION, ctypes.c_int, ctypes.POINTER(ctypes.c_uint64)]),
    "tarvik_sim_inject": (
        ctypes.c_int,
        [_SESSION, ctypes.c_uint32, ctypes.c_uint, _U8P, ctypes.c_uint],
    ),
    "tarvik_sim_traffic": (ctypes.c_int, [_SESSION, ctypes.POINTER(Frame), ctypes.c_int]),
    "tarvik_sim_set_bus_bitrate": (ctypes.c_int, [_SESSION, ctypes.c_uint32]),
    "tarvik_sim_bus_load": (ctypes.c_int, [_SESSION, ctypes.c_int]),
    "tarvik_sim_plug": (ctypes.c_int, [_SESSION, ctypes.c_int]),
    "tarvik_sim_closed_handle_calls": (ctypes.c_int, [_SESSION, ctypes.POINTER(ctypes.c_uint64)]),
}

_NAMES = ("tarvik.dll",) if sys.platform == "win32" else ("libtarvik.so.1", "libtarvik.so")


def _candidates():
    path = os.environ.get("TARVIK_LIBRARY")
    if path:
        yield path
        return
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _NAMES:
        yield os.path.join(here, name)
    found = ctypes.util.find_library("tarvik")
    if found:
        yield found


_lib = None


def library():
    """The loaded library; raises CanInterfaceNotImplementedError when there is none."""
    global _lib
    if _lib is not None:
        return _lib
    tried = []
    for path in _candidates():
        if os.path.sep in path and not os.path.exists(path):
            tried.append(path)
            continue
        try:
            lib = ctypes.CDLL(path)
        except OSError as error:
            tried.append(f"{path} ({error})")
            continue
        lib.tarvik_version.restype = ctypes.c_uint32
        lib.tarvik_version.argtypes = []
        version = lib.tarvik_version()
        if version >> 16 != VERSION_MAJOR or version & 0xFFFF < VERSION_MINOR:
            raise can.CanInterfaceNotImplementedError(
                f"{path} is version {version >> 16}.{version & 0xFFFF} of the Tarvik library, "
                f"this package needs version {VERSION_MAJOR}.{VERSION_MINOR} or a later {VERSION_MAJOR}.x"
            )
        for name, (restype, argtypes) in _FUNCTIONS.items():
            function = getattr(lib, name)
            function.restype = restype
            function.argtypes = argtypes
        _lib = lib
        return lib
    raise can.CanInterfaceNotImplementedError(
        "the Tarvik library was not found; set TARVIK_LIBRARY to the path of "
        + " or ".join(_NAMES)
        + (" (tried: " + ", ".join(tried) + ")" if tried else "")
    )


def error_text(code):
    return library().tarvik_strerror(code).decode("ascii", "replace")
