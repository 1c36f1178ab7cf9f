#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test of the optimised build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j"$(nproc)"
scripts/client-packages.sh
ctest --preset default -j"$(nproc)"
