#!/usr/bin/env bash
# The main job: install what the module needs, build only the module, then run
# the example that loads an image or a texture, transcodes it and saves a
# texture file. Arguments go to the example: [input [output-texture]]. The
# script never changes folder, so relative arguments are taken from the
# caller's folder; the build folder (VORLUNE_MODULE_BUILD_DIR, build-module by
# default) is taken from the project folder when it is relative.
set -euo pipefail
PROJECT_DIR="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${VORLUNE_MODULE_BUILD_DIR:-build-module}"
case "$BUILD_DIR" in
  /*) BUILD_PATH="$BUILD_DIR" ;;
  *) BUILD_PATH="$PROJECT_DIR/$BUILD_DIR" ;;
esac
# The usage needs neither the packages nor the module: print it at once, with
# the example's own help text (its docstring) read straight from its source.
for arg in "$@"; do
  if [ "$arg" = "-h" ] || [ "$arg" = "--help" ]; then
    echo "Usage: bash Scripts/main-job.sh [-h | --help] [input [output-texture]]"
    echo
    echo "Installs what the module needs, builds the module into $BUILD_DIR/Python and"
    echo "runs Examples/main_job.py with the same arguments. The example's help:"
    echo
    awk 'NR == 1 { sub(/^"""/, "") } /^"""$/ { exit } { print }' "$PROJECT_DIR/Examples/main_job.py"
    exit 0
  fi
done
bash "$PROJECT_DIR/Scripts/install-deps.sh" --module
# A build folder of its own, so that the full build (Scripts/test-all.sh) keeps
# its tests and benchmarks.
cmake -S "$PROJECT_DIR" -B "$BUILD_PATH" -DCMAKE_BUILD_TYPE=Release -DVORLUNE_PYTHON=/usr/bin/python3 \
  -DVORLUNE_BUILD_TESTS=OFF -DVORLUNE_BUILD_BENCHMARKS=OFF -DVORLUNE_BUILD_FUZZ=OFF > /dev/null
cmake --build "$BUILD_PATH" -j "$(nproc)" --target VorlunePy
MODULE_DIR="$BUILD_PATH/Python"
echo "module built into $MODULE_DIR (use it with PYTHONPATH=$MODULE_DIR /usr/bin/python3)"
PYTHONPATH="$MODULE_DIR" /usr/bin/python3 "$PROJECT_DIR/Examples/main_job.py" "$@"
