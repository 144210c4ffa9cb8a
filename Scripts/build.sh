#!/usr/bin/env bash
# Configures and builds into the folder given as $1 (default: build), passing
# any further arguments to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
shift || true
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVORLUNE_PYTHON=/usr/bin/python3 "$@"
cmake --build "$BUILD_DIR" -j "$(nproc)"
