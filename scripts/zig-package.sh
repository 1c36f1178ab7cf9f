#!/usr/bin/env bash
# zig, the compiler and linker of the macOS cross-build (cmake/zig-macos.cmake),
# from the npm package that tools/zig pins; installed again when the lock file changes.
set -euo pipefail
exec "$(dirname "$0")/npm-ci.sh" "$(dirname "$0")/../tools/zig"
