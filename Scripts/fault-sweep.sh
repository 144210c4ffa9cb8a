#!/usr/bin/env bash
# Fails every allocation of every main path of the library in turn (the 1st,
# then the 2nd, ... then the N-th of the path, each in a forked child) and
# prints totals per path and outcome (ok, failed cleanly, not fired, faulty),
# then every faulty case with the command that reruns it alone. The whole
# sweep includes the paths of a texture above 4 MiB, which --sample short
# leaves out. Builds what it needs into the folder named by
# VORLUNE_BUILD_DIR (default: build). A folder not configured yet (after the
# main job alone, which builds into build-module) is set up first as the test
# command sets it up: what the tests need is installed and the folder is
# configured as Scripts/build.sh configures it.
# Arguments go to Tests/FaultInjection/FaultSweep.py, e.g. --paths 'save',
# --pool started, --scope 1, --sample short, --n 17, --jobs 4, --list.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${VORLUNE_BUILD_DIR:-build}"
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  echo "configuring $BUILD_DIR first (it has no CMake cache yet)" >&2
  bash Scripts/install-deps.sh
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVORLUNE_PYTHON=/usr/bin/python3 > /dev/null
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target VorlunePy VorluneFailingAllocator > /dev/null
exec /usr/bin/python3 Tests/FaultInjection/FaultSweep.py --module-dir "$BUILD_DIR/Python" \
    --allocator "$BUILD_DIR/Tests/libVorluneFailingAllocator.so" "$@"
