#!/usr/bin/env bash
# Builds velto-mcp.exe and the bundle's launcher twice from this checkout, into
# two build directories of different names, and holds each pair to be byte for
# byte the same: one commit gives one .exe, wherever and whenever it is built.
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
    cmake --build "$work/$build" --target velto-mcp velto-mcp-launch -j"$jobs" >/dev/null
done
failures=0
for program in velto-mcp.exe velto-mcp-launch.exe; do
    if cmp "$work/first/$program" "$work/second-build/$program"; then
        echo "ok   $program: two builds of one commit, byte for byte the same"
    else
        echo "FAIL $program: two builds of one commit differ"
        failures=$((failures + 1))
    fi
done
((failures == 0))
