#!/usr/bin/env bash
# Install, build and run every test (C++ through CTest, Python through pytest
# run by CTest). Extra arguments go to CMake, e.g. -DVORLUNE_SANITIZE=address,undefined.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${VORLUNE_BUILD_DIR:-build}"
bash Scripts/install-deps.sh
bash Scripts/build.sh "$BUILD_DIR" "$@"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" < /dev/null
