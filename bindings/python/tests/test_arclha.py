"""Tests of the Python bindings through the real library (ARCLHA_LIBRARY) on sample.lzh
(ARCLHA_SAMPLE, else the tree's tests/fixtures/sample.lzh). Archives the bindings write are
judged from a fresh open, and by lhasa (LHA) or 7zz (ZIP)."""

import datetime
import os
import shutil
import subprocess
import tempfile
import unittest

import arclha

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.environ.get("ARCLHA_SAMPLE") or os.path.join(
    HERE, "..", "..", "..", "tests", "fixtures", "sample.lzh")

# What the sample holds (its listing by the C host and by lhasa).
SAMPLE_ENTRIES = [
    ("README.txt", 22, 22, "-lh0-"),
    ("docs\\numbers.txt", 13893, 6579, "-lh5-"),
    ("docs\\random.bin", 3000, 3000, "-lh0-"),
]


def crc16(data):
    """CRC-16/ARC, as LHA headers store it; independent of the library's tables."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


class TempDir(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.path.isfile(SAMPLE), "sample archive missing: " + SAMPLE)
        self.dir = tempfile.mkdtemp(prefix="arclha-py-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def copy_sample(self):
        return shutil.copy(SAMPLE, self.path("copy.lzh"))

    def peer(self, program, *args):
        """The output of a peer program; a missing peer fails the test."""
        path = shutil.which(program)
        self.assertIsNotNone(path, program + " is not installed")
        run = subprocess.run([path, *args], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return run.stdout

    def assert_peer_accepts(self, archive):
        self.peer("lhasa", "t", archive)

    def peer_names(self, archive):
        """The stored paths as lhasa lists them ("/" between folders)."""
        lines = self.peer("lhasa", "l", archive).splitlines()
        rules = [i for i, line in enumerate(lines) if line.startswith("-----")]
        return [line.split(None, 7)[-1] for line in lines[rules[0] + 1:rules[1]]]


class ListAndExtract(TempDir):
    def test_lists_entries_as_named_tuples(self):
        with arclha.open(SAMPLE) as archive:
            self.assertEqual(len(archive), 3)
            self.assertEqual(archive.archive_type, 4)
            entries = list(archive)
        self.assertEqual([(e.name, e.size, e.packed_size, e.method) for e in entries],
                         SAMPLE_ENTRIES)
        numbers = entries[1]
        self.assertEqual(numbers.directory, "docs\\")
        self.assertEqual(numbers.index, 1)
        self.assertEqual(numbers.header_level, 1)
        self.assertIsNotNone(numbers.time)
        self.assertEqual(numbers.time, arclha.dos_datetime(numbers.dos_date, numbers.dos_time))

    def test_entry_by_name_and_index_agree(self):
        with arclha.open(SAMPLE) as archive:
            self.assertEqual(archive.entry("DOCS\\RANDOM.BIN"), archive.entry(2))
            with self.assertRaises(KeyError):
                archive.entry("absent.txt")
            with self.assertRaises(IndexError):
                archive.entry(3)
            with self.assertRaises(IndexError):  # would wrap to entry 0 in the library
                archive.extract(0x10000, self.dir)

    def test_extracted_bytes_match_the_stored_crc(self):
        with arclha.open(SAMPLE) as archive:
            for entry in archive:
                data = archive.read(entry)
                self.assertEqual(len(data), entry.size, entry.name)
                self.assertEqual(crc16(data), entry.crc, entry.name)

    def test_extract_by_name_index_and_with_paths(self):
        with arclha.open(SAMPLE) as archive:
            expected = archive.read(1)
            archive.extract("docs\\numbers.txt", self.dir)
            archive.extract(1, self.dir, name="copy.txt")
            archive.extract(1, self.path("new", "deeper"), use_paths=True)  # folders made
        for name in ("numbers.txt", "copy.txt", os.path.join("new", "deeper", "docs",
                                                             "numbers.txt")):
            with open(self.path(name), "rb") as f:
                self.assertEqual(f.read(), expected, name)

    def test_extractall_recreates_the_stored_folders(self):
        with arclha.open(SAMPLE) as archive:
            expected = {e.name.replace("\\", "/"): archive.read(e) for e in archive}
            archive.extractall(self.path("all"))
            archive.extractall(self.path("one"), members=["docs\\random.bin"])
        found = {}
        for folder, _, names in os.walk(self.path("all")):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, self.path("all")).replace(os.sep, "/")] = f.read()
        self.assertEqual(found, expected)
        self.assertEqual(os.listdir(self.path("one")), ["docs"])
        self.assertEqual(os.listdir(self.path("one", "docs")), ["random.bin"])

    def test_extractall_refuses_paths_that_leave_the_destination(self):
        for stored in ("..\\up.txt", "docs\\..\\..\\up.txt", "C:\\up.txt"):
            with self.subTest(stored):
                archive_path = self.copy_sample()
                with arclha.open(archive_path, "r+") as archive:
                    archive.rename(2, stored)
                with arclha.open(archive_path) as archive:
                    bad = archive.entry(2).name
                    self.assertEqual(bad.replace("/", "\\"), stored)  # stored as given
                    with self.assertRaises(arclha.UnsafePathError) as caught:
                        archive.extractall(self.path("dest"))
                    self.assertEqual(caught.exception.member, bad)
                    self.assertIsInstance(caught.exception, ValueError)
                self.assertFalse(os.path.exists(self.path("dest")), "nothing is written")
                self.assertEqual(sorted(os.listdir(self.dir)), ["copy.lzh"])

    def test_context_manager_closes_on_an_exception(self):
        with self.assertRaises(RuntimeError):
            with arclha.open(SAMPLE) as archive:
                raise RuntimeError("body")
        with self.assertRaises(ValueError):
            len(archive)

    def test_progress_block_bound_at_open_reports_and_cancels(self):
        block = arclha.ProgressBlock()
        self.assertEqual(len(bytes(block)), arclha.PROGRESS_BLOCK_SIZE)
        with arclha.open(SAMPLE, progress=block) as archive:
            self.assertEqual(len(archive.read(1)), 13893)
            self.assertEqual(block.total, 6579)  # packed bytes, reported between chunks
            self.assertTrue(0 < block.done <= block.total, block.done)
            block.cancel = 1
            with self.assertRaises(arclha.ArclhaError) as caught:
                archive.extract(1, self.dir)
        self.assertEqual(caught.exception.name, "ARCLHA_OPERATION_ABORTED")
        self.assertEqual(os.listdir(self.dir), [])


class Errors(TempDir):
    def test_codes_and_names(self):
        text = self.write("plain.txt", b"not an archive at all, just some text\n" * 4)
        cases = [
            ("not an archive", lambda: arclha.open(text), -266, "ARCLHA_NOT_AN_ARCHIVE"),
            ("add to read-only", lambda: arclha.open(SAMPLE).add(text), 5,
             "ARCLHA_ACCESS_DENIED"),
            ("unknown type", lambda: arclha.create(self.path("x.bin"), 6), 87,
             "ARCLHA_INVALID_PARAMETER"),
        ]
        for label, call, code, name in cases:
            with self.subTest(label):
                with self.assertRaises(arclha.ArclhaError) as caught:
                    call()
                self.assertEqual(caught.exception.code, code)
                self.assertEqual(caught.exception.name, name)
                self.assertIn(str(code), str(caught.exception))

    def test_missing_files_raise_file_not_found(self):
        source = self.write("present.txt", b"data")
        cases = [
            ("archive", lambda: arclha.open(self.path("absent.lzh")), "absent.lzh"),
            ("archive for writing", lambda: arclha.open(self.path("absent.lzh"), "r+"),
             "absent.lzh"),
            ("folder of a new archive", lambda: arclha.create(self.path("no", "new.lzh")),
             os.path.join("no", "new.lzh")),
            ("file to add", lambda: arclha.open(self.copy_sample(), "r+").add(
                self.path("absent.txt")), "absent.txt"),
            ("folder to extract into", lambda: arclha.open(SAMPLE).extract(
                0, self.path("no", "such")), os.path.join("no", "such")),
        ]
        for label, call, filename in cases:
            with self.subTest(label):
                with self.assertRaises(FileNotFoundError) as caught:
                    call()
                error = caught.exception
                self.assertIsInstance(error, arclha.ArclhaError)
                self.assertIn(error.code, (2, 3))
                self.assertEqual(error.name, arclha.constants.result_name(error.code))
                self.assertEqual(error.filename, self.path(filename))
        self.assertTrue(os.path.exists(source))

    def test_missing_entries_raise_key_error_on_every_call(self):
        archive_path = self.copy_sample()
        calls = {
            "entry": lambda a: a.entry("absent.txt"),
            "index_of": lambda a: a.index_of("absent.txt"),
            "extract": lambda a: a.extract("absent.txt", self.dir),
            "extract with paths": lambda a: a.extract("docs\\absent", self.dir, use_paths=True),
            "extractall": lambda a: a.extractall(self.dir, members=["absent.txt"]),
            "read": lambda a: a.read("absent.txt"),
            "delete": lambda a: a.delete("absent.txt"),
            "rename": lambda a: a.rename("absent.txt", "other.txt"),
            "set_time": lambda a: a.set_time("absent.txt", datetime.datetime(2000, 1, 1)),
        }
        with arclha.open(archive_path, "r+") as archive:
            for label, call in calls.items():
                with self.subTest(label):
                    with self.assertRaises(KeyError) as caught:
                        call(archive)
                    error = caught.exception
                    self.assertIsInstance(error, arclha.ArclhaError)
                    self.assertEqual((error.code, error.name),
                                     (arclha.ENTRY_NOT_FOUND, "ARCLHA_ENTRY_NOT_FOUND"))
                    self.assertIn(error.member, ("absent.txt", "docs\\absent"))
            self.assertNotIn("absent.txt", archive)
            self.assertIn("readme.TXT", archive)
        self.assertEqual(sorted(os.listdir(self.dir)), ["copy.lzh"])
        with open(archive_path, "rb") as f, open(SAMPLE, "rb") as g:
            self.assertEqual(f.read(), g.read(), "nothing changed the archive")

    def test_extract_limit_leaves_no_file(self):
        arclha.set_max_extract_size(1000)
        self.addCleanup(arclha.set_max_extract_size, 0)
        with arclha.open(SAMPLE) as archive:
            with self.assertRaises(arclha.ArclhaError) as caught:
                archive.extract(1, self.dir)
        self.assertEqual(caught.exception.code, arclha.EXTRACT_LIMIT)
        self.assertEqual(os.listdir(self.dir), [])


class Changes(TempDir):
    def test_add_then_pack_reads_back_from_a_fresh_open(self):
        archive_path = self.copy_sample()
        text = b"".join(b"line %d of a compressible file\n" % i for i in range(400))
        source = self.write("notes.txt", text)
        with arclha.open(archive_path, "r+") as archive:
            archive.add(source, directory="docs")
            archive.add(source, name="level2.txt", header_level=2)
            archive.pack()
        with arclha.open(archive_path) as archive:
            added = archive.entry("docs\\notes.txt")
            self.assertEqual((added.size, added.method), (len(text), "-lh5-"))
            self.assertLess(added.packed_size, len(text))
            self.assertEqual(archive.read(added), text)
            self.assertEqual(archive.entry("level2.txt").header_level, 2)
            self.assertEqual(archive.read("level2.txt"), text)
            self.assertEqual(len(archive), 5)
        self.assert_peer_accepts(archive_path)

    def test_delete_then_pack_keeps_the_others(self):
        archive_path = self.copy_sample()
        with arclha.open(SAMPLE) as original:
            kept = {e.name: original.read(e) for e in original if e.name != "README.txt"}
        with arclha.open(archive_path, "r+") as archive:
            archive.delete("readme.txt")  # names are compared ignoring case
            with self.assertRaises(KeyError):
                archive.delete("absent.txt")
            archive.pack()
        self.assertLess(os.path.getsize(archive_path), os.path.getsize(SAMPLE))
        with arclha.open(archive_path) as archive:
            self.assertEqual({e.name: archive.read(e) for e in archive}, kept)
        self.assert_peer_accepts(archive_path)

    def test_create_a_new_archive(self):
        archive_path = self.path("new.lzh")
        empty = self.write("empty.bin", b"")
        data = self.write("data.bin", bytes(range(256)) * 20)
        with arclha.create(archive_path) as archive:
            archive.add(empty)
            archive.add(data, header_level=0)
        with arclha.open(archive_path) as archive:
            entries = {e.name: e for e in archive}
            self.assertEqual(sorted(entries), ["data.bin", "empty.bin"])
            self.assertEqual((entries["empty.bin"].size, entries["empty.bin"].method),
                             (0, "-lh0-"))
            self.assertEqual(entries["data.bin"].header_level, 0)
            self.assertEqual(archive.read("data.bin"), bytes(range(256)) * 20)
        self.assert_peer_accepts(archive_path)


class WithBlock(TempDir):
    """A with block over an archive open for writing packs it when the block ends normally,
    and leaves it unpacked when the block ends by an exception."""

    def test_normal_end_packs_the_changes(self):
        archive_path = self.copy_sample()
        source = self.write("notes.txt", b"notes " * 300)
        with arclha.open(archive_path, "r+") as archive:
            archive.delete("README.txt")
            archive.add(source, directory="docs")
        self.assertTrue(archive.closed)
        with arclha.open(archive_path) as archive:
            self.assertEqual([e.name for e in archive],
                             ["docs\\numbers.txt", "docs\\random.bin", "docs\\notes.txt"])
            self.assertEqual(archive.read("docs\\notes.txt"), b"notes " * 300)
        self.assertEqual(self.peer_names(archive_path),
                         ["docs/numbers.txt", "docs/random.bin", "docs/notes.txt"])
        self.assert_peer_accepts(archive_path)

    def test_an_exception_leaves_the_changes_unpacked(self):
        archive_path = self.copy_sample()
        with self.assertRaises(RuntimeError):
            with arclha.open(archive_path, "r+") as archive:
                archive.delete("README.txt")
                archive.set_time(1, datetime.datetime(1999, 9, 9, 9, 9, 8))
                raise RuntimeError("body")
        self.assertTrue(archive.closed)
        with open(archive_path, "rb") as f, open(SAMPLE, "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertEqual(self.peer_names(archive_path),
                         ["README.txt", "docs/numbers.txt", "docs/random.bin"])

    def test_new_zip_archive_gets_its_directory(self):
        archive_path = self.path("new.zip")
        empty = self.write("empty.txt", b"")
        with arclha.open(archive_path, "w", type="zip") as archive:
            archive.add(empty)
            archive.add_directory(self.dir)  # a folder on disk: its name and time
            archive.add_directory("photos")  # no such folder: recorded as made now
        listing = self.peer("7zz", "l", "-slt", archive_path)
        paths = [line[len("Path = "):] for line in listing.splitlines()
                 if line.startswith("Path = ")][1:]  # the first is the archive itself
        self.assertEqual(paths, ["empty.txt", os.path.basename(self.dir), "photos"])
        self.assertEqual(listing.count("Folder = +"), 2)
        self.peer("7zz", "t", archive_path)

    def test_add_directory_refuses_lha(self):
        with arclha.open(self.copy_sample(), "r+") as archive:
            with self.assertRaises(ValueError):
                archive.add_directory("photos")


class RenameAndTime(TempDir):
    def test_rename_moves_an_entry_between_folders(self):
        archive_path = self.copy_sample()
        with arclha.open(SAMPLE) as original:
            numbers = original.read(1)
        with arclha.open(archive_path, "r+") as archive:
            archive.rename("docs\\numbers.txt", "top.txt")
            archive.rename("README.txt", "new/dir/read.me")
            with self.assertRaises(FileExistsError):
                archive.rename("docs\\random.bin", "TOP.TXT")
            with self.assertRaises(FileExistsError):
                archive.rename("top.txt", "new/DIR/read.me")
            with self.assertRaises(ValueError):
                archive.rename("top.txt", "folder\\")
        with arclha.open(archive_path) as archive:
            self.assertEqual([e.name for e in archive],
                             ["new\\dir\\read.me", "top.txt", "docs\\random.bin"])
            self.assertEqual(archive.read("top.txt"), numbers)
        self.assertEqual(self.peer_names(archive_path),
                         ["new/dir/read.me", "top.txt", "docs/random.bin"])
        self.assert_peer_accepts(archive_path)

    def test_set_time_stores_the_dos_time(self):
        archive_path = self.copy_sample()
        with arclha.open(archive_path, "r+") as archive:
            archive.set_time("docs\\random.bin", datetime.datetime(2001, 2, 3, 4, 5, 7))
            for year in (1979, 2108):
                with self.assertRaises(ValueError):
                    archive.set_time(0, datetime.datetime(year, 1, 1))
        with arclha.open(archive_path) as archive:
            entry = archive.entry(2)
        # 2001-02-03 04:05:06: (21 << 9 | 2 << 5 | 3, 4 << 11 | 5 << 5 | 3), seconds halved.
        self.assertEqual((entry.dos_date, entry.dos_time), (0x2A43, 0x20A3))
        self.assertEqual(entry.time, datetime.datetime(2001, 2, 3, 4, 5, 6))
        line = [l for l in self.peer("lhasa", "l", archive_path).splitlines()
                if l.endswith("docs/random.bin")]
        self.assertEqual(len(line), 1)
        self.assertIn("Feb  3  2001", line[0])
        self.assert_peer_accepts(archive_path)


if __name__ == "__main__":
    unittest.main()
