#!/usr/bin/env python3
"""Keeps the host developer's reference complete.

    check_reference.py DEF HEADER REFERENCE
        Fails, naming each gap, when an export of the .def file is missing from the
        reference by its plain name, its decorated name or its prototype, or when a numeric
        ARCLHA_* constant of the header (every result code among them) is missing, or never
        stands on one line with its number.

    check_reference.py --self-test DEF HEADER REFERENCE
        Proves that the check catches gaps: it must pass on the reference as it is and fail,
        naming the gap, on copies with a name or a number taken out.
"""
import os
import re
import subprocess
import sys
import tempfile

DEF_LINE = re.compile(r"^\s*(_([A-Za-z]\w*)@(\d+))\s*=")
DEFINE = re.compile(r"^\s*#\s*define\s+(ARCLHA_\w+)\s+\(?\s*(-?\d+)\s*\)?")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def exports(def_text):
    """(plain, decorated) of every export line, in file order."""
    found = []
    for line in def_text.splitlines():
        m = DEF_LINE.match(line)
        if m:
            found.append((m.group(2), m.group(1)))
    return found


def constants(header_text):
    """(name, number, is_result_code) of every numeric ARCLHA_* define."""
    found = []
    in_results = False
    for line in header_text.splitlines():
        if "/* ----" in line:
            in_results = "Result codes" in line
        m = DEFINE.match(line)
        if m:
            found.append((m.group(1), m.group(2), in_results))
    return found


def word(name):
    # Not part of a longer name, nor the plain part of a decorated one (_Name@N).
    return re.compile(r"(?<![\w@])" + re.escape(name) + r"(?![\w@])")


def number(value):
    # A whole number: 2 does not match 25, -2, 2.5 or 0x2.
    return re.compile(r"(?<![\w.\-])" + re.escape(value) + r"(?![\w.])")


def gaps(def_text, header_text, reference):
    missing = []
    listed = exports(def_text)
    if not listed:
        missing.append("no exports found in the .def file")
    for plain, decorated in listed:
        if not re.search(r"(?<!\w)" + re.escape(decorated) + r"(?!\w)", reference):
            missing.append(f"export {plain}: decorated name {decorated}")
        if not word(plain).search(reference):
            missing.append(f"export {plain}: plain name")
        if not re.search(r"(?<![\w@])" + re.escape(plain) + r"\s*\(", reference):
            missing.append(f"export {plain}: prototype ({plain}(...))")

    defined = constants(header_text)
    if not any(is_code for _, _, is_code in defined):
        missing.append("no result codes found in the header")
    lines = reference.splitlines()
    for name, value, is_code in defined:
        kind = "result code" if is_code else "constant"
        named = [line for line in lines if word(name).search(line)]
        if not named:
            missing.append(f"{kind} {name} ({value})")
        elif not any(number(value).search(line) for line in named):
            missing.append(f"{kind} {name}: never on one line with its number {value}")
    return missing


def check(def_path, header_path, reference_path):
    missing = gaps(read(def_path), read(header_path), read(reference_path))
    for gap in missing:
        print(f"{reference_path}: missing {gap}")
    if missing:
        print(f"{len(missing)} gap(s): the reference must name every export and constant.")
        return 1
    print(f"{reference_path}: every export and constant is documented")
    return 0


def self_test(def_path, header_path, reference_path):
    reference = read(reference_path)
    listed = exports(read(def_path))
    codes = [c for c in constants(read(header_path)) if c[2]]
    if not listed or not codes:
        print("self-test: nothing to take out")
        return 1
    plain, decorated = listed[-1]
    code_name, code_value, _ = codes[-1]
    # Each copy lacks one thing; the check must fail and name it.
    cases = [
        ("decorated name", reference.replace(decorated, "_Removed@0"), decorated),
        ("plain name", word(plain).sub("Removed", reference), f"export {plain}: plain name"),
        ("result code", word(code_name).sub("ARCLHA_REMOVED", reference), code_name),
        (
            "number",
            "\n".join(
                number(code_value).sub("?", line) if word(code_name).search(line) else line
                for line in reference.splitlines()
            ),
            f"{code_name}: never on one line with its number",
        ),
    ]
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for what, text, expected in [("unchanged", reference, None)] + cases:
            copy = os.path.join(folder, "reference.md")
            with open(copy, "w", encoding="utf-8") as f:
                f.write(text)
            run = subprocess.run(
                [sys.executable, __file__, def_path, header_path, copy],
                capture_output=True,
                text=True,
            )
            if expected is None:
                ok = run.returncode == 0
            else:
                ok = run.returncode != 0 and expected in run.stdout
            print(f"self-test {what}: {'ok' if ok else 'NOT CAUGHT'}")
            if not ok:
                print(run.stdout, end="")
                failures += 1
    return 1 if failures else 0


def main(argv):
    args = argv[1:]
    selftest = bool(args) and args[0] == "--self-test"
    if selftest:
        args = args[1:]
    if len(args) != 3:
        print(__doc__)
        return 2
    return self_test(*args) if selftest else check(*args)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
