#!/usr/bin/env bash
# Windows on x86-64: velto-mcp.exe cross-built with mingw-w64, the unit tests
# that stand on no POSIX service run under wine, the end-to-end tests that
# apply run by the Linux build against the .exe under wine with the
# cross-built fake curl.exe (scripts/e2e-wine.sh), a smoke test of what they
# cannot reach held to the Linux user build's replies (tests/windows/smoke.sh),
# and two builds of the .exe held to be the same bytes
# (tests/windows/reproducible.sh). Needs build/default and build/user, which
# .ci/run builds before it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-windows-tools.sh
jobs=$(nproc)
cmake --preset windows-x64
cmake --build --preset windows-x64 -j"$jobs"
cmake --preset windows-x64-unit
cmake --build --preset windows-x64-unit -j"$jobs"

# A wine prefix of its own, away from ~/.wine, and its server stopped at the end.
prefix=$(mktemp -d)
trap 'WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
WINEPREFIX=$prefix ctest --preset windows-x64-unit -j"$jobs"

scripts/e2e-wine.sh build/windows-x64/velto-mcp.exe build/windows-x64-unit/fakebin build/default/tests/e2e_tests "$jobs"
tests/windows/smoke.sh build/windows-x64/velto-mcp.exe build/user/velto-mcp
tests/windows/reproducible.sh "$jobs"
