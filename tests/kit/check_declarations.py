"""Checks the three bindings against include/arclha.h and src/arclha.def: every export under
its plain and its decorated name, every number of the header with its value. A mismatch here
would otherwise show only on the platform that uses the wrong declaration.

    python3 check_declarations.py SOURCE_DIR
"""

import os
import re
import sys

root = sys.argv[1]
failures = []


def read(*parts):
    with open(os.path.join(root, *parts), encoding="utf-8") as f:
        return f.read()


def expect(ok, what):
    if not ok:
        failures.append(what)


def camel(words):
    return "".join(w.capitalize() for w in words.lower().split("_"))


DEFINE = r"^#define ARCLHA_(\w+)\s+\(?(-?\d+)\)?"
text = read("include", "arclha.h")
header = {m.group(1): int(m.group(2)) for m in re.finditer(DEFINE, text, re.M)}
# The result codes are the header's first section.
codes_section = text[text.index("Result codes"):text.index("---- ProgressBlock")]
result_names = [m.group(1) for m in re.finditer(DEFINE, codes_section, re.M)]
exports = dict(re.findall(r"^\s*(_(\w+)@\d+)=", read("src", "arclha.def"), re.M))
decorated = set(exports)
plain = set(exports.values())
expect(len(result_names) > 20 and len(header) > 80 and len(plain) > 20,
       "header or def not parsed")

# ---- Python
sys.path.insert(0, os.path.join(root, "bindings", "python"))
from arclha import _native, constants  # noqa: E402

expect(set(_native.PROTOTYPES) == plain, "python: exports differ: %s" %
       sorted(set(_native.PROTOTYPES) ^ plain))
for name in _native.PROTOTYPES:
    expect(_native.decorated_name(name) in decorated,
           "python: %s not exported by the DLL" % _native.decorated_name(name))
for name, value in header.items():
    expect(getattr(constants, name, None) == value, "python: %s != %d" % (name, value))
for name in result_names:
    expect(constants.RESULT_CODES.get("ARCLHA_" + name) == header[name],
           "python: RESULT_CODES lacks ARCLHA_" + name)

# ---- Pascal
pascal = read("bindings", "pascal", "arclha.pas")
expect(set(re.findall(r"external ArclhaLibrary name '(_\w+@\d+)'", pascal)) == decorated,
       "pascal: decorated names differ from the def")
expect(set(re.findall(r"external ArclhaLibrary name '([A-Za-z]\w*)'", pascal)) == plain,
       "pascal: plain names differ from the def")
pascal_constants = {n: int(v) for n, v in re.findall(r"^\s*ARCLHA_(\w+) = (-?\d+);", pascal,
                                                     re.M)}
for name, value in header.items():
    expect(pascal_constants.get(name) == value, "pascal: ARCLHA_%s != %d" % (name, value))
for name in result_names:
    expect("ARCLHA_%s: Result := 'ARCLHA_%s';" % (name, name) in pascal,
           "pascal: ArclhaResultName lacks " + name)

# ---- C#
csharp = read("bindings", "csharp", "Arclha.cs")
expect(set(re.findall(r'EntryPoint = "(_\w+@\d+)"', csharp)) == decorated,
       "csharp: decorated names differ from the def")
expect(set(re.findall(r'EntryPoint = "([A-Za-z]\w*)"', csharp)) == plain,
       "csharp: plain names differ from the def")
csharp_constants = {}
owner = None
for line in csharp.splitlines():
    m = re.search(r"\b(?:class|struct) (\w+)", line)
    if m:
        owner = m.group(1)
    m = re.search(r"const u?int (\w+) = (-?\d+);", line)
    if m:
        csharp_constants[(owner, m.group(1).lower())] = int(m.group(2))
for name, value in header.items():
    if name in result_names:
        key = ("Result", camel(name).lower())
        expect('return "ARCLHA_%s";' % name in csharp, "csharp: Result.Name lacks " + name)
    elif name.startswith("INFO_"):
        key = ("RecordOffset", camel(name[5:]).lower())
    elif name == "PROGRESS_BLOCK_SIZE":
        key = ("ProgressBlock", "blocksize")
    else:
        key = ("Const", camel(name).lower())
    expect(csharp_constants.get(key) == value, "csharp: %s.%s != %d" % (key + (value,)))

for failure in failures:
    print(failure)
print("%d header numbers, %d exports: %s" % (len(header), len(plain),
                                             "mismatches" if failures else "all bindings agree"))
sys.exit(1 if failures else 0)
