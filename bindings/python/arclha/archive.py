"""The Pythonic layer: open archives as context managers, entries as named tuples."""

import collections
import ctypes
import datetime
import io
import os
import sys
import tempfile

from . import constants as k
from ._native import library

_ANSI = "mbcs" if sys.platform == "win32" else sys.getfilesystemencoding()


class ArclhaError(Exception):
    """A nonzero result code: .code the number, .name the header's name (None for a system
    code the header does not name), .function the export that returned it."""

    def __init__(self, code, function=None):
        self.code = code
        self.name = k.result_name(code)
        self.function = function
        label = self.name or "system error"
        super().__init__("%s returned %d (%s)" % (function or "arclha", code, label))


def check(code, function=None):
    if code != 0:
        raise ArclhaError(code, function)


class ProgressBlock(ctypes.Structure):
    """The host-owned progress record. The library keeps its address from ZipOpen or
    ZipCreate until ZipClose, so it must live as long as the archive (Archive keeps it)."""

    _pack_ = 1
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("total", ctypes.c_uint32),
        ("done", ctypes.c_uint32),
        ("cancel", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32 * 5),
    ]

    def __init__(self):
        super().__init__(size=k.PROGRESS_BLOCK_SIZE)


Entry = collections.namedtuple(
    "Entry",
    "name size packed_size method time attributes crc encrypted header_level "
    "directory index dos_date dos_time",
)
Entry.__doc__ = """One entry of an archive. name is the stored path (directory and name, as
the archive holds it), which extract and delete accept; method is the LHA identifier such as
"-lh5-"; time a naive local datetime (None when the stored value is no date)."""


def dos_datetime(dos_date, dos_time):
    """The local time of a DOS date and time, or None when they name no moment."""
    try:
        return datetime.datetime(
            1980 + (dos_date >> 9), (dos_date >> 5) & 15, dos_date & 31,
            dos_time >> 11, (dos_time >> 5) & 63, (dos_time & 31) * 2)
    except ValueError:
        return None


def _le(data, offset, width):
    return int.from_bytes(data[offset:offset + width], "little")


def _cstring(data, offset, limit):
    raw = bytes(data[offset:offset + limit])
    end = raw.find(b"\0")
    return raw if end < 0 else raw[:end]


def parse_record(data):
    """The fields of a class-18 entry information record, read by their byte offsets."""
    total = _le(data, k.INFO_TOTAL_LENGTH, 2)
    return {
        "name": _cstring(data, k.INFO_NAME, k.INFO_NAME_SIZE),
        "original_size": _le(data, k.INFO_ORIGINAL_SIZE, 4),
        "method": _le(data, k.INFO_METHOD, 4),
        "method_digit": _le(data, k.INFO_METHOD_DIGIT, 4),
        "encrypted": data[k.INFO_ENCRYPTED],
        "dos_date": _le(data, k.INFO_DOS_DATE, 2),
        "dos_time": _le(data, k.INFO_DOS_TIME, 2),
        "crc": _le(data, k.INFO_CRC, 4),
        "packed_size": _le(data, k.INFO_PACKED_SIZE, 4),
        "attributes": _le(data, k.INFO_ATTRIBUTES, 2),
        "header_volume": _le(data, k.INFO_HEADER_VOLUME, 2),
        "header_offset": _le(data, k.INFO_HEADER_OFFSET, 4),
        "data_volume": _le(data, k.INFO_DATA_VOLUME, 2),
        "data_offset": _le(data, k.INFO_DATA_OFFSET, 4),
        "directory": _cstring(data, k.INFO_DIRECTORY, max(total - k.INFO_FIXED_SIZE, 0)),
    }


def _path(value):
    """A file-system path as the library's ANSI bytes."""
    if value is None or isinstance(value, bytes):
        return value
    return os.fspath(value).encode(_ANSI) if sys.platform == "win32" else os.fsencode(value)


class Archive:
    """An open archive handle. Use it in a with statement, or call close()."""

    def __init__(self, handle, path, encoding, progress):
        self._handle = handle
        self.path = path
        self.progress = progress
        self._encoding = encoding
        # Large enough for any record: its length is a 16-bit number.
        self._record = ctypes.create_string_buffer(0xFFFF)

    # ---- lifetime
    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is None:
            self.close()
        elif self._handle is not None:
            # The body's exception is the one worth seeing; the handle is freed regardless.
            library().ZipClose(self._handle)
            self._handle = None

    def __del__(self):
        # A handle the host forgot; at interpreter exit the library may be gone already.
        if getattr(self, "_handle", None) is not None:
            try:
                library().ZipClose(self._handle)
            except Exception:  # noqa: BLE001
                pass
            self._handle = None

    def close(self):
        """Closes the handle (freed whatever the result) and raises on a failed write-back."""
        if self._handle is not None:
            handle, self._handle = self._handle, None
            check(library().ZipClose(handle), "ZipClose")

    @property
    def handle(self):
        if self._handle is None:
            raise ValueError("the archive is closed")
        return self._handle

    # ---- listing
    def _info(self, info_class, size):
        value = ctypes.create_string_buffer(size)
        check(library().ZipGetInfo(self.handle, info_class, value, size, None), "ZipGetInfo")
        return int.from_bytes(value.raw, "little")

    def __len__(self):
        return self._info(k.ARCHIVE_ENTRY_COUNT, 2)

    @property
    def archive_type(self):
        return self._info(k.ARCHIVE_TYPE, 4)

    def __iter__(self):
        for index in range(len(self)):
            yield self.entry(index)

    def entries(self):
        return list(self)

    def index_of(self, name):
        """The index of the entry stored under name (its directory and name)."""
        value = ctypes.create_string_buffer(2)
        code = library().ZipGetFileInfo(
            self.handle, self._name(name), None, 0, k.FILE_INDEX, value, 2, None)
        if code == k.INVALID_PARAMETER:
            raise KeyError(name)
        check(code, "ZipGetFileInfo")
        return int.from_bytes(value.raw, "little")

    def entry(self, key):
        """The Entry at an index, or stored under a name."""
        index = key if isinstance(key, int) else self.index_of(key)
        lib = library()
        code = lib.ZipGetFileInfo(self.handle, None, None, index, k.FILE_RECORD, self._record,
                                  len(self._record), None)
        if code == k.INVALID_PARAMETER and not 0 <= index < len(self):
            raise IndexError(index)
        check(code, "ZipGetFileInfo")
        r = parse_record(self._record.raw)
        level = ctypes.create_string_buffer(1)
        check(lib.ZipGetFileInfo(self.handle, None, None, index, k.FILE_HEADER_LEVEL, level, 1,
                                 None), "ZipGetFileInfo")
        method = ctypes.create_string_buffer(6)
        check(lib.ZipGetFileInfo(self.handle, None, None, index, k.FILE_METHOD_ID, method, 6,
                                 None), "ZipGetFileInfo")
        directory = self._text(r["directory"])
        return Entry(
            name=directory + self._text(r["name"]),
            size=r["original_size"],
            packed_size=r["packed_size"],
            method=method.value.decode("ascii", "replace"),
            time=dos_datetime(r["dos_date"], r["dos_time"]),
            attributes=r["attributes"],
            crc=r["crc"],
            encrypted=bool(r["encrypted"]),
            header_level=level.raw[0],
            directory=directory,
            index=index,
            dos_date=r["dos_date"],
            dos_time=r["dos_time"],
        )

    # ---- reading entries out
    def extract(self, member, path=None, name=None, use_paths=False, password=None):
        """Writes an entry (an Entry, an index or a stored name) into the folder path (the
        current one when None), under name or the entry's own; with use_paths below its
        stored directory, which must exist. The library checks the CRC."""
        stored, index = self._member(member)
        check(library().ZipExtractFile(
            self.handle, stored, index, _path(path), self._name(name), 1 if use_paths else 0,
            self._name(password)), "ZipExtractFile")

    def read(self, member, password=None):
        """The bytes of an entry, extracted through a private temporary folder."""
        with tempfile.TemporaryDirectory(prefix="arclha-") as folder:
            self.extract(member, folder, "data", password=password)
            target = os.path.join(folder, "data")
            if not os.path.exists(target):
                return b""  # a directory entry extracts to nothing
            with io.open(target, "rb") as f:
                return f.read()

    # ---- changing
    def add(self, source, name=None, directory=None, method=k.METHOD_DEFAULT, password=None,
            header_level=None):
        """Adds the file source as a new entry: name (default: the file's name) below
        directory (default: none). method 1 is the archive type's default ("-lh5-" for
        LHA); header_level 0, 1 or 2 chooses the LHA header level."""
        folder = None
        if directory:
            folder = self._name(directory)
            if not folder.endswith((b"\\", b"/")):
                folder += b"\\"
        lib = library()
        args = [self.handle, _path(source), folder, self._name(name), method,
                self._name(password), None, 0]
        if header_level is None:
            check(lib.ZipAddFile(*args), "ZipAddFile")
        else:
            check(lib.ZipAddFileEx(*args, header_level), "ZipAddFileEx")

    def delete(self, member):
        """Marks an entry deleted (pack() removes its bytes). KeyError when there is none."""
        stored, index = self._member(member)
        code = library().ZipDeleteFile(self.handle, stored, index & 0xFFFF)
        if code == k.ENTRY_NOT_FOUND:
            raise KeyError(member)
        check(code, "ZipDeleteFile")

    def pack(self):
        """Rewrites the archive compactly; changes are complete only after it."""
        check(library().ZipPack(self.handle), "ZipPack")

    # ---- text
    def _name(self, value):
        if value is None or isinstance(value, bytes):
            return value
        return value.encode(self._encoding, "surrogateescape")

    def _text(self, raw):
        return raw.decode(self._encoding, "surrogateescape")

    def _member(self, member):
        """(stored name, index) for the library's calls that take either."""
        if isinstance(member, Entry):
            return None, member.index
        if isinstance(member, int):
            # The library takes the low 16 bits: 65536 would name entry 0.
            if not 0 <= member <= 0xFFFF:
                raise IndexError(member)
            return None, member
        return self._name(member), 0


def _progress_pointer(progress):
    return None if progress is None else ctypes.byref(progress)


def open(path, mode="r", progress=None, encoding=_ANSI):  # noqa: A001 - like io.open
    """Opens an existing LHA archive: mode "r" read-only, "r+" for changing it. progress: a
    ProgressBlock the library fills while this archive is open."""
    if mode not in ("r", "r+"):
        raise ValueError("mode must be 'r' or 'r+'")
    handle = ctypes.c_void_p()
    check(library().ZipOpen(_path(path), ctypes.byref(handle),
                            k.OPEN_READ_WRITE if mode == "r+" else 0,
                            _progress_pointer(progress)), "ZipOpen")
    return Archive(handle, path, encoding, progress)


def create(path, type="lha", progress=None, encoding=_ANSI):  # noqa: A002
    """Creates a new, empty archive (replacing any file of that name) open for adding. type:
    "lha", "zip", "arc", "pak", "no-trailer" or the header's number."""
    number = k.ARCHIVE_TYPES[type] if isinstance(type, str) else type
    handle = ctypes.c_void_p()
    check(library().ZipCreate(_path(path), number, ctypes.byref(handle),
                              _progress_pointer(progress)), "ZipCreate")
    return Archive(handle, path, encoding, progress)


def set_max_extract_size(limit):
    """Process-wide: every transfer stops with EXTRACT_LIMIT at limit bytes (0: no limit)."""
    library().LHA_SetMaxExtractSize(limit)


def set_abort_signal(value):
    """Process-wide: nonzero stops every running transfer with ABORTED_BY_SIGNAL."""
    library().LHA_SetAbortSignal(1 if value else 0)
