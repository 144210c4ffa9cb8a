#!/usr/bin/env bash
# The main job: install what the module needs, build only the module, then run
# the example that loads an image or a texture, transcodes it and saves a
# texture file. Arguments go to the example: [input [output-texture]].
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${VORLUNE_MODULE_BUILD_DIR:-build-module}"
# The usage needs neither the packages nor the module: print it at once, with
# the example's own help text (its docstring) read straight from its source.
for arg in "$@"; do
  if [ "$arg" = "-h" ] || [ "$arg" = "--help" ]; then
    echo "Usage: bash Scripts/main-job.sh [-h | --help] [input [output-texture]]"
    echo
    echo "Installs what the module needs, builds the module into $BUILD_DIR/Python and"
    echo "runs Examples/main_job.py with the same arguments. The example's help:"
    echo
    awk 'NR == 1 { sub(/^"""/, "") } /^"""$/ { exit } { print }' Examples/main_job.py
    exit 0
  fi
done
bash Scripts/install-deps.sh --module
# A build folder of its own, so that the full build (Scripts/test-all.sh) keeps
# its tests and benchmarks.
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVORLUNE_PYTHON=/usr/bin/python3 \
  -DVORLUNE_BUILD_TESTS=OFF -DVORLUNE_BUILD_BENCHMARKS=OFF -DVORLUNE_BUILD_FUZZ=OFF > /dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target VorlunePy
MODULE_DIR="$PWD/$BUILD_DIR/Python"
echo "module built into $MODULE_DIR (use it with PYTHONPATH=$MODULE_DIR /usr/bin/python3)"
PYTHONPATH="$MODULE_DIR" /usr/bin/python3 Examples/main_job.py "$@"
