#!/usr/bin/env bash
# Installs the Python package into a fresh virtual environment without network (setuptools
# and wheel from the system) and runs the sample from the installed copy.
# Usage: python_install.sh LIB TOOL SAMPLE SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/kit_env.sh"
python=$(kit_python) || { echo "python3 is not installed" >&2; exit 1; }
{ "$python" -c 'import venv, setuptools, wheel' && "$python" -m pip --version; } >/dev/null 2>&1 ||
  { echo "$python lacks venv, pip, setuptools or wheel" >&2; exit 1; }
kit_setup "$@"
export PYTHONDONTWRITEBYTECODE=1

# A copy, so that the build leaves nothing in the source tree.
cp -r "$kit_source/bindings/python" "$kit_work/src"
"$python" -m venv --system-site-packages --without-pip "$kit_work/venv"
(cd "$kit_work" && "$kit_work/venv/bin/python" -m pip install --quiet --no-build-isolation \
  --no-index "$kit_work/src" >"$kit_work/pip.log" 2>&1) || { cat "$kit_work/pip.log" >&2; exit 1; }
rm -rf "$kit_work/src/arclha"  # only the installed package can answer now

mkdir "$kit_work/out"
(cd "$kit_work" && kit_run "$kit_work/venv/bin/python" "$kit_work/src/sample.py" "$kit_sample" \
  "$kit_entry" "$kit_work/out") >"$kit_work/output.txt"
kit_check "$kit_work/output.txt" "$kit_work/out"
"$kit_work/venv/bin/python" -c 'import arclha, sys; sys.exit(0 if "site-packages" in arclha.__file__ else 1)'
echo "python package installs offline and serves the sample"
