"""Loads the arclha library and declares its exports for ctypes.

The library matches the process: a 32-bit Python on Windows loads the x86 arclha.dll through
WinDLL (stdcall) under the decorated names it exports (_ZipOpen@16); a 64-bit one loads the
x64 arclha.dll (one calling convention, plain names); elsewhere libarclha.so is loaded
through CDLL under the plain names. The library is the file named by the ARCLHA_LIBRARY
environment variable (a folder there, such as the unpacked bundle, means its x86/ or x64/
arclha.dll), else found by its plain name on the system's search path.
"""

import ctypes
import ctypes.util
import os
import struct
import sys

from ctypes import POINTER, c_char_p, c_int32, c_uint16, c_uint32, c_void_p

IS_WINDOWS = sys.platform == "win32"
POINTER_BITS = 8 * struct.calcsize("P")
# Only the 32-bit DLL uses stdcall and decorated export names.
DECORATED = IS_WINDOWS and POINTER_BITS == 32
# The bundle's folder of the DLL that this process can load.
BUNDLE_FOLDER = "x64" if POINTER_BITS == 64 else "x86"

_VOID_PP = POINTER(c_void_p)

# Every export: result type and argument types, in the header's order.
PROTOTYPES = {
    "LHA_SetMaxExtractSize": (None, [c_int32]),
    "LHA_SetAbortSignal": (None, [c_uint32]),
    "LIST_Malloc": (c_void_p, [c_uint32, c_uint32]),
    "LIST_Realloc": (c_void_p, [c_void_p, c_uint32]),
    "LIST_Free": (c_int32, [c_void_p]),
    "LIST_IsValid": (c_int32, [c_void_p]),
    "LIST_GetCount": (c_uint32, [c_void_p]),
    "LIST_Insert": (c_int32, [_VOID_PP, c_void_p, c_uint32]),
    "LIST_Append": (c_int32, [_VOID_PP, c_void_p]),
    "LIST_New": (c_void_p, [_VOID_PP]),
    "LIST_Delete": (c_int32, [c_void_p, c_uint32]),
    "LIST_GetFirstItem": (c_void_p, [c_void_p]),
    "LIST_GetNextItem": (c_void_p, [c_void_p]),
    "LIST_GetCurrentItem": (c_void_p, [c_void_p]),
    "LIST_SetCurrentItem": (c_void_p, [c_void_p, c_uint32]),
    "LIST_LFind": (c_void_p, [c_void_p, c_uint32, c_uint32, c_void_p, POINTER(c_uint32)]),
    "LIST_BFind": (c_void_p, [c_void_p, c_uint32, c_uint32, c_void_p, POINTER(c_uint32)]),
    "ZipOpen": (c_int32, [c_char_p, _VOID_PP, c_uint32, c_void_p]),
    "ZipClose": (c_int32, [c_void_p]),
    "ZipGetInfo": (c_int32, [c_void_p, c_int32, c_void_p, c_uint16, POINTER(c_uint16)]),
    "ZipGetFileInfo": (
        c_int32,
        [c_void_p, c_char_p, c_char_p, c_uint16, c_int32, c_void_p, c_uint16, POINTER(c_uint16)],
    ),
    "ZipCreate": (c_int32, [c_char_p, c_int32, _VOID_PP, c_void_p]),
    "ZipDeleteFile": (c_int32, [c_void_p, c_char_p, c_uint16]),
    "ZipSetFileInfo": (
        c_int32,
        [c_void_p, c_char_p, c_char_p, c_uint16, c_int32, c_void_p, c_uint32],
    ),
    "ZipPack": (c_int32, [c_void_p]),
    "ZipExtractFile": (
        c_int32,
        [c_void_p, c_char_p, c_uint32, c_char_p, c_char_p, c_uint32, c_char_p],
    ),
    "ZipAddFile": (
        c_int32,
        [c_void_p, c_char_p, c_char_p, c_char_p, c_uint32, c_char_p, c_void_p, c_uint32],
    ),
    "ZipAddFileEx": (
        c_int32,
        [c_void_p, c_char_p, c_char_p, c_char_p, c_uint32, c_char_p, c_void_p, c_uint32,
         c_uint32],
    ),
    "ZipAddDirEntry": (c_int32, [c_void_p, c_char_p, c_char_p, c_uint32, c_void_p]),
}


def decorated_name(name):
    """The stdcall export name of the 32-bit DLL: every argument takes 4 bytes there."""
    return "_%s@%d" % (name, 4 * len(PROTOTYPES[name][1]))


class Library:
    """The loaded library; each export is an attribute under its plain name."""

    def __init__(self, path=None):
        path = library_path(path)
        try:
            self._dll = ctypes.WinDLL(path) if DECORATED else ctypes.CDLL(path)
        except OSError as error:
            hint = (" (the bundle's %s/ folder holds the DLL it can load)" % BUNDLE_FOLDER
                    if IS_WINDOWS else "")
            raise OSError("cannot load %s into this %d-bit process%s: %s"
                          % (path, POINTER_BITS, hint, error)) from error
        self.path = path
        for name, (restype, argtypes) in PROTOTYPES.items():
            function = getattr(self._dll, decorated_name(name) if DECORATED else name)
            function.restype = restype
            function.argtypes = argtypes
            setattr(self, name, function)


def library_path(path=None):
    """The file to load: path, else ARCLHA_LIBRARY, else the plain name; a folder stands for
    its x86/ or x64/ arclha.dll, whichever matches this process."""
    path = path or os.environ.get("ARCLHA_LIBRARY")
    if not path:
        if IS_WINDOWS:
            return "arclha.dll"
        return ctypes.util.find_library("arclha") or "libarclha.so"
    if os.path.isdir(path):
        return os.path.join(path, BUNDLE_FOLDER, "arclha.dll")
    return path


_library = None


def library():
    """The process's one Library, loaded on first use."""
    global _library
    if _library is None:
        _library = Library()
    return _library
