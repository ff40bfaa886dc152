#!/usr/bin/env bash
# Installs the Python package as the README says, `pip install PATH`, into a fresh virtual
# environment (no wheel there; the setuptools that Python before 3.12 puts there is removed
# too) with the package index out of reach, and runs the sample from the installed copy.
# Usage: python_install.sh LIB TOOL SAMPLE SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/kit_env.sh"
python=$(kit_python) || { echo "python3 is not installed" >&2; exit 1; }
"$python" -c 'import venv, ensurepip' >/dev/null 2>&1 ||
  { echo "$python lacks venv or ensurepip" >&2; exit 1; }
kit_setup "$@"
export PYTHONDONTWRITEBYTECODE=1

# A copy, so that the build leaves nothing in the source tree.
cp -r "$kit_source/bindings/python" "$kit_work/src"
"$python" -m venv "$kit_work/venv"
venv_python=$kit_work/venv/bin/python
"$venv_python" -m pip uninstall --yes --quiet setuptools >/dev/null 2>&1 || true
if "$venv_python" -c 'import setuptools' 2>/dev/null || "$venv_python" -c 'import wheel' 2>/dev/null; then
  echo "the fresh environment has setuptools or wheel: it proves nothing" >&2
  exit 1
fi
# Any request to an index fails at once: the install must need none.
(cd "$kit_work" && PIP_INDEX_URL=http://127.0.0.1:9/simple PIP_RETRIES=0 PIP_TIMEOUT=1 \
  PIP_DISABLE_PIP_VERSION_CHECK=1 "$venv_python" -m pip install "$kit_work/src" \
  >"$kit_work/pip.log" 2>&1) || { cat "$kit_work/pip.log" >&2; exit 1; }
rm -rf "$kit_work/src/arclha"  # only the installed package can answer now

mkdir "$kit_work/out"
(cd "$kit_work" && kit_run "$venv_python" "$kit_work/src/sample.py" "$kit_sample" \
  "$kit_entry" "$kit_work/out") >"$kit_work/output.txt"
kit_check "$kit_work/output.txt" "$kit_work/out"
"$venv_python" -c 'import arclha, sys; sys.exit(0 if "site-packages" in arclha.__file__ else 1)'
echo "python package installs offline into a fresh venv and serves the sample"
