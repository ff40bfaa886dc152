"""Python bindings of arclha (ctypes).

    import arclha
    with arclha.open("sample.lzh") as archive:
        for entry in archive:
            print(entry.name, entry.size, entry.method)
        archive.extract("docs\\\\numbers.txt", "out")

A nonzero result code raises ArclhaError, with .code and .name (the header's name): a
missing file as MissingFileError (also a FileNotFoundError), a missing entry as
MissingEntryError (also a KeyError). The library is found through the ARCLHA_LIBRARY
environment variable (a file, or the bundle's folder) or by its plain name.
"""

from . import constants
from .archive import (Archive, ArclhaError, Entry, MissingEntryError, MissingFileError,
                      ProgressBlock, UnsafePathError, create, dos_datetime, dos_pair, open,
                      parse_record, set_abort_signal, set_max_extract_size)
from .constants import *  # noqa: F401,F403 - the result codes and classes by name
from ._native import decorated_name, library

__version__ = "1.0.0"

__all__ = [
    "Archive", "ArclhaError", "Entry", "MissingEntryError", "MissingFileError",
    "ProgressBlock", "UnsafePathError", "constants", "create", "decorated_name",
    "dos_datetime", "dos_pair", "library", "open", "parse_record", "set_abort_signal",
    "set_max_extract_size",
] + [name[len("ARCLHA_"):] for name in constants.RESULT_CODES]
