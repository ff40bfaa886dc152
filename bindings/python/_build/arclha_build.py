"""The package's own build backend (PEP 517 and PEP 660), from the standard library only, so
that `pip install` works offline in a fresh virtual environment, where neither setuptools
nor wheel can be fetched. The wheel is pure Python: the package's modules and the
.dist-info that pip reads (METADATA, WHEEL, top_level.txt and RECORD with each file's
digest).
"""

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "arclha"
TAG = "py3-none-any"
# The sdist carries what a build from it needs, the tests and the sample.
SDIST_ITEMS = ["pyproject.toml", "README.md", "sample.py", "_build", PACKAGE, "tests"]
# A fixed time for every archive member, so that two builds give the same bytes.
EPOCH = (2024, 1, 1, 0, 0, 0)


def _project():
    """The [project] table's plain string entries."""
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    try:
        import tomllib
    except ImportError:  # before Python 3.11: the table's simple `key = "value"` lines
        table = text.split("[project]", 1)[1].split("\n[", 1)[0]
        return dict(re.findall(r'^([\w-]+)\s*=\s*"([^"]*)"', table, re.M))
    return {key: value for key, value in tomllib.loads(text)["project"].items()
            if isinstance(value, str)}


def _metadata():
    project = _project()
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    lines = [
        "Metadata-Version: 2.1",
        "Name: " + project["name"],
        "Version: " + project["version"],
        "Summary: " + project.get("description", ""),
        "Requires-Python: " + project.get("requires-python", ">=3"),
        "Classifier: Programming Language :: Python :: 3",
        "Classifier: Topic :: System :: Archiving",
        "Description-Content-Type: text/markdown",
    ]
    return project["name"], project["version"], "\n".join(lines) + "\n\n" + readme


def _dist_info(name, version):
    return "%s-%s.dist-info" % (name.replace("-", "_"), version)


def _dist_info_files(metadata):
    wheel = "Wheel-Version: 1.0\nGenerator: arclha_build\nRoot-Is-Purelib: true\nTag: %s\n" % TAG
    return {"METADATA": metadata, "WHEEL": wheel, "top_level.txt": PACKAGE + "\n"}


def _package_files():
    """(archive name, path) of every module of the package."""
    files = []
    for folder, subfolders, names in os.walk(os.path.join(ROOT, PACKAGE)):
        subfolders[:] = sorted(d for d in subfolders if d != "__pycache__")
        for file_name in sorted(names):
            if file_name.endswith((".pyc", ".pyo")):
                continue
            path = os.path.join(folder, file_name)
            files.append((os.path.relpath(path, ROOT).replace(os.sep, "/"), path))
    return files


def _write_wheel(wheel_directory, members):
    """Writes the wheel from (archive name, bytes) members, adding the dist-info files and
    the RECORD that lists them all; returns the wheel's file name."""
    name, version, metadata = _metadata()
    info = _dist_info(name, version)
    members = list(members) + [(info + "/" + n, data.encode("utf-8"))
                               for n, data in _dist_info_files(metadata).items()]
    record = []
    for member, data in members:
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
        record.append("%s,sha256=%s,%d" % (member, digest.decode("ascii"), len(data)))
    record.append(info + "/RECORD,,")
    members.append((info + "/RECORD", ("\n".join(record) + "\n").encode("utf-8")))

    file_name = "%s-%s-%s.whl" % (name.replace("-", "_"), version, TAG)
    with zipfile.ZipFile(os.path.join(wheel_directory, file_name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for member, data in members:
            entry = zipfile.ZipInfo(member, EPOCH)
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
    return file_name


def _read(path):
    with open(path, "rb") as f:
        return f.read()


# ---- PEP 517
def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    name, version, metadata = _metadata()
    info = _dist_info(name, version)
    os.makedirs(os.path.join(metadata_directory, info), exist_ok=True)
    for file_name, data in _dist_info_files(metadata).items():
        with open(os.path.join(metadata_directory, info, file_name), "w",
                  encoding="utf-8") as f:
            f.write(data)
    return info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory,
                        [(member, _read(path)) for member, path in _package_files()])


def build_sdist(sdist_directory, config_settings=None):
    name, version, metadata = _metadata()
    base = "%s-%s" % (name, version)
    file_name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, file_name), "w:gz") as sdist:
        for item in SDIST_ITEMS:
            path = os.path.join(ROOT, item)
            if os.path.exists(path):
                sdist.add(path, base + "/" + item,
                          filter=lambda t: None if "__pycache__" in t.name else t)
        data = metadata.encode("utf-8")
        info = tarfile.TarInfo(base + "/PKG-INFO")
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return file_name


# ---- PEP 660: an editable install is a .pth file naming this folder.
def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    return prepare_metadata_for_build_wheel(metadata_directory, config_settings)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, [(PACKAGE + ".pth", (ROOT + "\n").encode("utf-8"))])
