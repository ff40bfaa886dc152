"""Tests of the Python bindings through the real library (ARCLHA_LIBRARY) on sample.lzh
(ARCLHA_SAMPLE, else the tree's tests/fixtures/sample.lzh). Archives the bindings write are
judged from a fresh open, and by lhasa when it is installed."""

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

    def assert_peer_accepts(self, archive):
        lhasa = shutil.which("lhasa")
        if lhasa is None:
            self.skipTest("lhasa is not installed")
        run = subprocess.run([lhasa, "t", archive], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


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
            with self.assertRaises(arclha.ArclhaError) as caught:
                archive.extract(1, self.dir, use_paths=True)  # the library makes no folders
            self.assertEqual((caught.exception.code, caught.exception.name), (3, None))
            os.mkdir(self.path("docs"))
            archive.extract(1, self.dir, use_paths=True)
        for name in ("numbers.txt", "copy.txt", os.path.join("docs", "numbers.txt")):
            with open(self.path(name), "rb") as f:
                self.assertEqual(f.read(), expected, name)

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
            ("missing archive", lambda: arclha.open(self.path("absent.lzh")), 2,
             "ARCLHA_ENTRY_NOT_FOUND"),
            ("not an archive", lambda: arclha.open(text), -266, "ARCLHA_NOT_AN_ARCHIVE"),
            ("missing entry", lambda: arclha.open(SAMPLE).extract("absent", self.dir), 87,
             "ARCLHA_INVALID_PARAMETER"),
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
            archive.pack()
        with arclha.open(archive_path) as archive:
            entries = {e.name: e for e in archive}
            self.assertEqual(sorted(entries), ["data.bin", "empty.bin"])
            self.assertEqual((entries["empty.bin"].size, entries["empty.bin"].method),
                             (0, "-lh0-"))
            self.assertEqual(entries["data.bin"].header_level, 0)
            self.assertEqual(archive.read("data.bin"), bytes(range(256)) * 20)
        self.assert_peer_accepts(archive_path)


if __name__ == "__main__":
    unittest.main()
