"""The Pythonic layer: open archives as context managers, entries as named tuples."""

import collections
import ctypes
import datetime
import errno
import io
import os
import re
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
        super().__init__(_describe(code, function))


class MissingFileError(ArclhaError, FileNotFoundError):
    """A file or folder the call needs does not exist (the archive, a file to add, the folder
    to extract into): the system's code 2 or 3. .filename names it."""

    def __init__(self, code, function, filename):
        ArclhaError.__init__(self, code, function)
        FileNotFoundError.__init__(self, errno.ENOENT, _describe(code, function), filename)


class MissingEntryError(ArclhaError, KeyError):
    """No entry is stored under the name: ENTRY_NOT_FOUND, whichever call was asked."""

    def __init__(self, member, function):
        ArclhaError.__init__(self, k.ENTRY_NOT_FOUND, function)
        KeyError.__init__(self, member)
        self.member = member


class UnsafePathError(ValueError):
    """extractall() refused an entry whose stored path leaves the destination: absolute, with
    a drive, or holding "..". .member is the stored path."""

    def __init__(self, member):
        super().__init__("stored path leaves the destination: %r" % (member,))
        self.member = member


def _describe(code, function):
    return "%s returned %d (%s)" % (function or "arclha", code,
                                    k.result_name(code) or "system error")


# The system's "file not found" and "path not found".
_MISSING_FILE_CODES = (2, 3)


def check(code, function=None, filename=None):
    """Raises for a nonzero code; for a call that names a file, codes 2 and 3 raise
    MissingFileError (a FileNotFoundError)."""
    if code == 0:
        return
    if filename is not None and code in _MISSING_FILE_CODES:
        raise MissingFileError(code, function, filename)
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


class Entry(collections.namedtuple(
        "Entry",
        "name size packed_size method time attributes crc encrypted header_level "
        "directory index dos_date dos_time")):
    """One entry of an archive. name is the stored path (directory and name, as the archive
    holds it), which extract, delete and the others accept; method is the LHA identifier such
    as "-lh5-"; time a naive local datetime (None when the stored value is no date)."""

    __slots__ = ()

    def is_dir(self):
        """A folder entry: the directory attribute, or the LHA folder method."""
        return bool(self.attributes & k.ATTRIBUTE_DIRECTORY) or self.method == "-lhd-"


def dos_pair(when):
    """(dos_date, dos_time) of a naive local datetime; seconds are kept to the even one below.
    ValueError outside 1980 to 2107, the years the format can hold."""
    if not 1980 <= when.year <= 2107:
        raise ValueError("a DOS date holds the years 1980 to 2107, not %d" % when.year)
    return ((when.year - 1980) << 9 | when.month << 5 | when.day,
            when.hour << 11 | when.minute << 5 | when.second // 2)


_SEPARATORS = re.compile(r"[\\/]")
_DRIVE = re.compile(r"^[A-Za-z]:")


def path_parts(stored):
    """The folder names of a stored path as the library writes them below a destination:
    roots, a drive, ".", ".." and empty components dropped."""
    stored = _DRIVE.sub("", stored)
    return [part for part in _SEPARATORS.split(stored) if part not in ("", ".", "..")]


def leaves_destination(stored):
    """True for a stored path that would name a file outside the destination as it stands:
    absolute (a root, a UNC prefix), with a drive, or holding a ".." component."""
    return (_DRIVE.match(stored) is not None or _SEPARATORS.match(stored) is not None
            or ".." in _SEPARATORS.split(stored))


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
    """An open archive handle. Use it in a with statement, or call close().

    An archive open for writing ("r+", "w", create()) is packed when closed: by close(), and
    when a with block ends normally, as zipfile writes its directory. When the block ends by
    an exception the handle is closed without packing: deletions and changed information are
    dropped, and a new ZIP or ARC archive is left without its directory."""

    def __init__(self, handle, path, encoding, progress, writable):
        self._handle = handle
        self.path = path
        self.progress = progress
        self.writable = writable
        self._encoding = encoding
        # Large enough for any record: its length is a 16-bit number.
        self._record = ctypes.create_string_buffer(0xFFFF)

    # ---- lifetime
    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is None:
            self.close()
        else:
            # The body's exception is the one worth seeing; the handle is freed regardless.
            self._discard()

    def __del__(self):
        # A handle the host forgot: freed, not packed. At interpreter exit the library may be
        # gone already.
        try:
            self._discard()
        except Exception:  # noqa: BLE001
            pass

    def _discard(self):
        if getattr(self, "_handle", None) is not None:
            handle, self._handle = self._handle, None
            library().ZipClose(handle)

    def close(self):
        """Packs an archive open for writing, then closes the handle (freed whatever the
        result); raises when the pack or the write-back failed."""
        if self._handle is None:
            return
        pack_code = library().ZipPack(self._handle) if self.writable else 0
        handle, self._handle = self._handle, None
        close_code = library().ZipClose(handle)
        check(pack_code, "ZipPack")
        check(close_code, "ZipClose")

    @property
    def closed(self):
        return self._handle is None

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

    def __contains__(self, name):
        try:
            self.index_of(name)
        except KeyError:
            return False
        return True

    def index_of(self, name):
        """The index of the first entry stored under name (its directory and name, compared
        as the library compares names); MissingEntryError (a KeyError) when there is none."""
        value = ctypes.create_string_buffer(2)
        code = library().ZipGetFileInfo(
            self.handle, self._name(name), None, 0, k.FILE_INDEX, value, 2, None)
        if code == k.INVALID_PARAMETER:
            raise MissingEntryError(name, "ZipGetFileInfo")
        check(code, "ZipGetFileInfo")
        return int.from_bytes(value.raw, "little")

    def entry(self, key):
        """The Entry at an index, or stored under a name."""
        index = self._index(key)
        lib = library()
        check(lib.ZipGetFileInfo(self.handle, None, None, index, k.FILE_RECORD, self._record,
                                 len(self._record), None), "ZipGetFileInfo")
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
        stored directory, whose missing folders are made (roots, drives and ".." of the
        stored path are dropped, as the library drops them). The library checks the CRC."""
        index = self._index(member)
        if use_paths:
            directory = self.entry(index).directory
            os.makedirs(os.path.join(path or os.curdir, *path_parts(directory)), exist_ok=True)
        self._extract(index, path, name, use_paths, password)

    def _extract(self, index, path, name, use_paths, password):
        check(library().ZipExtractFile(
            self.handle, None, index, _path(path), self._name(name), 1 if use_paths else 0,
            self._name(password)), "ZipExtractFile", path or os.curdir)

    def extractall(self, path=None, members=None, password=None):
        """Extracts every entry (or members: Entries, indexes or names) below the folder path
        (the current one when None), recreating the stored folders, folder entries
        included. UnsafePathError, before anything is written, when a stored path would
        leave path (absolute, a drive, ".."): such archives are extracted one by one with
        extract(), which keeps everything below its destination."""
        path = path or os.curdir
        chosen = [self.entry(m) if not isinstance(m, Entry) else m
                  for m in (self.entries() if members is None else members)]
        for entry in chosen:
            if leaves_destination(entry.name):
                raise UnsafePathError(entry.name)
        for entry in chosen:
            if entry.is_dir():
                os.makedirs(os.path.join(path, *path_parts(entry.name)), exist_ok=True)
            else:
                os.makedirs(os.path.join(path, *path_parts(entry.directory)), exist_ok=True)
                self._extract(entry.index, path, None, True, password)

    def read(self, member, password=None):
        """The bytes of an entry, extracted through a private temporary folder."""
        index = self._index(member)
        with tempfile.TemporaryDirectory(prefix="arclha-") as folder:
            self._extract(index, folder, "data", False, password)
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
        LHA); header_level 0, 1 or 2 chooses the LHA header level. MissingFileError (a
        FileNotFoundError) when source does not exist."""
        folder = None
        if directory:
            folder = self._name(directory)
            if not folder.endswith((b"\\", b"/")):
                folder += b"\\"
        lib = library()
        args = [self.handle, _path(source), folder, self._name(name), method,
                self._name(password), None, 0]
        if header_level is None:
            check(lib.ZipAddFile(*args), "ZipAddFile", source)
        else:
            check(lib.ZipAddFileEx(*args, header_level), "ZipAddFileEx", source)

    def add_directory(self, folder):
        """Records a folder entry (its last component and "/") in a ZIP archive, with the
        time of the folder on disk, or the present time when there is no such folder. LHA
        and ARC archives hold no folder entries here: ValueError for them."""
        if self.archive_type != k.TYPE_ZIP:
            raise ValueError("folder entries are written to ZIP archives only")
        check(library().ZipAddDirEntry(self.handle, _path(folder), None, 0, None),
              "ZipAddDirEntry")

    def delete(self, member):
        """Marks an entry deleted (removed from the file when packed). MissingEntryError (a
        KeyError) when there is none."""
        check(library().ZipDeleteFile(self.handle, None, self._index(member)), "ZipDeleteFile")

    def rename(self, member, new_name):
        """Gives an entry the stored path new_name (directory and name; either separator).
        FileExistsError when another entry is stored under new_name already."""
        index = self._index(member)
        new = self._name(new_name).replace(b"/", b"\\")
        cut = new.rfind(b"\\") + 1
        directory, name = new[:cut], new[cut:]
        if not name:
            raise ValueError("a stored path needs a name after its directory: %r" % (new_name,))
        try:
            other = self.index_of(new)  # as it will be stored: backslashes
        except KeyError:
            other = index
        if other != index:
            raise FileExistsError(errno.EEXIST, "an entry is stored under that name", new_name)
        self._set(index, k.FILE_DIRECTORY, directory + b"\0")
        self._set(index, k.FILE_NAME, name + b"\0")

    def set_time(self, member, when):
        """Sets an entry's stored time: a naive local datetime (to the even second below, as
        DOS times hold it) of the years 1980 to 2107."""
        index = self._index(member)
        dos_date, dos_time = dos_pair(when)
        self._set(index, k.FILE_TIME_DATE,
                  dos_time.to_bytes(2, "little") + dos_date.to_bytes(2, "little"))

    def _set(self, index, info_class, value):
        buffer = ctypes.create_string_buffer(value, len(value))
        check(library().ZipSetFileInfo(self.handle, None, None, index, info_class, buffer,
                                       len(value)), "ZipSetFileInfo")

    def pack(self):
        """Rewrites the archive compactly now; close() does it for an archive open for
        writing."""
        check(library().ZipPack(self.handle), "ZipPack")

    # ---- text
    def _name(self, value):
        if value is None or isinstance(value, bytes):
            return value
        return value.encode(self._encoding, "surrogateescape")

    def _text(self, raw):
        return raw.decode(self._encoding, "surrogateescape")

    def _index(self, member):
        """The index of an Entry, an index (IndexError outside the archive) or a stored name
        (MissingEntryError, a KeyError, when there is none)."""
        if isinstance(member, Entry):
            return member.index
        if isinstance(member, int):
            if not 0 <= member < len(self):
                raise IndexError(member)
            return member
        return self.index_of(member)


def _progress_pointer(progress):
    return None if progress is None else ctypes.byref(progress)


def open(path, mode="r", progress=None, encoding=_ANSI, type="lha"):  # noqa: A001,A002
    """Opens an LHA archive: mode "r" read-only, "r+" for changing it, "w" a new archive of
    type (see create). MissingFileError (a FileNotFoundError) when path does not exist.
    progress: a ProgressBlock the library fills while this archive is open."""
    if mode == "w":
        return create(path, type, progress, encoding)
    if mode not in ("r", "r+"):
        raise ValueError("mode must be 'r', 'r+' or 'w'")
    handle = ctypes.c_void_p()
    check(library().ZipOpen(_path(path), ctypes.byref(handle),
                            k.OPEN_READ_WRITE if mode == "r+" else 0,
                            _progress_pointer(progress)), "ZipOpen", path)
    return Archive(handle, path, encoding, progress, mode == "r+")


def create(path, type="lha", progress=None, encoding=_ANSI):  # noqa: A002
    """Creates a new, empty archive (replacing any file of that name) open for adding. type:
    "lha", "zip", "arc", "pak", "no-trailer" or the header's number."""
    number = k.ARCHIVE_TYPES[type] if isinstance(type, str) else type
    handle = ctypes.c_void_p()
    check(library().ZipCreate(_path(path), number, ctypes.byref(handle),
                              _progress_pointer(progress)), "ZipCreate", path)
    return Archive(handle, path, encoding, progress, True)


def set_max_extract_size(limit):
    """Process-wide: every transfer stops with EXTRACT_LIMIT at limit bytes (0: no limit)."""
    library().LHA_SetMaxExtractSize(limit)


def set_abort_signal(value):
    """Process-wide: nonzero stops every running transfer with ABORTED_BY_SIGNAL."""
    library().LHA_SetAbortSignal(1 if value else 0)
