"""Lists an archive, extracts one entry and shows the error of a missing one.

    python sample.py ARCHIVE ENTRY OUTDIR
"""

import sys

import arclha


def main(archive_path, entry_name, out_dir):
    with arclha.open(archive_path) as archive:
        print("entries: %d" % len(archive))
        for entry in archive:
            print("%s %d %d %s" % (entry.name, entry.size, entry.packed_size, entry.method))
        archive.extract(entry_name, out_dir)
        print("extracted %s" % entry_name)
        try:
            archive.extract("no such entry", out_dir)
        except KeyError as error:  # arclha.MissingEntryError, an ArclhaError too
            print("missing entry: %d %s" % (error.code, error.name))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
