#!/usr/bin/env bash
# The main job: install, build, then run the example that loads an image,
# transcodes it and saves a texture file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash Scripts/install-deps.sh
bash Scripts/build.sh build
PYTHONPATH="$PWD/build/Python" /usr/bin/python3 Examples/main_job.py "$@"
