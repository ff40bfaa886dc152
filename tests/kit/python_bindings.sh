#!/usr/bin/env bash
# Runs the Python sample and the bindings' unit tests on the sample archive.
# Usage: python_bindings.sh LIB TOOL SAMPLE SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/kit_env.sh"
python=$(kit_python) || { echo "python3 is not installed" >&2; exit 1; }
kit_setup "$@"
export PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$kit_source/bindings/python ARCLHA_SAMPLE=$kit_sample

mkdir "$kit_work/out"
kit_run "$python" "$kit_source/bindings/python/sample.py" "$kit_sample" "$kit_entry" \
  "$kit_work/out" >"$kit_work/output.txt"
kit_check "$kit_work/output.txt" "$kit_work/out"
kit_run "$python" -m unittest discover -s "$kit_source/bindings/python/tests"
echo "python sample and unit tests pass"
