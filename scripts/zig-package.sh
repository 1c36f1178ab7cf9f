#!/usr/bin/env bash
# zig, the compiler and linker of the macOS cross-build (cmake/zig-macos.cmake),
# from the npm package that tools/zig pins; installed again when the lock file changes.
set -euo pipefail
cd "$(dirname "$0")/../tools/zig"

if [[ ! -d node_modules || package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --no-audit --no-fund
fi
