#!/usr/bin/env bash
# Builds velto-mcp.exe twice from this checkout, into two build directories
# of different names, and holds the two to be byte for byte the same: one
# commit gives one .exe, wherever and whenever it is built.
#
#   tests/windows/reproducible.sh [jobs]
# Needs scripts/install-windows-tools.sh; the builds are made in a temporary
# directory, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${1:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for build in first second-build; do
    cmake -S . -B "$work/$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
      -DVELTO_PLATFORM=windows -DVELTO_BUILD_TESTS=OFF >/dev/null
    cmake --build "$work/$build" --target velto-mcp -j"$jobs" >/dev/null
done
if cmp "$work/first/velto-mcp.exe" "$work/second-build/velto-mcp.exe"; then
    echo "ok   two builds of one commit, byte for byte the same"
else
    echo "FAIL two builds of one commit differ"
    exit 1
fi
