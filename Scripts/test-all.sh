#!/usr/bin/env bash
# Install, build and run every test (C++ through CTest, Python through pytest
# run by CTest). Extra arguments go to CMake, e.g. -DVORLUNE_SANITIZE=address,undefined.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${VORLUNE_BUILD_DIR:-build}"
bash Scripts/install-deps.sh
bash Scripts/build.sh "$BUILD_DIR" "$@"
cd "$BUILD_DIR"
# A test without a time limit of its own gets 900 s, several times what the
# slowest of them takes on two processors: one that hangs then fails alone
# rather than holding the whole run until CI gives up on it.
ctest --output-on-failure --timeout 900 -j "$(nproc)" < /dev/null
