#!/usr/bin/env bash
# The Windows archive: windows-zip.sh <version> <bin-dir> <manual> <out-dir> makes
# <out-dir>/velto-mcp-<version>-win32-x64.zip from <bin-dir>/win32-x64/velto-mcp.exe
# and the manual page, laid out as the tar archives are: one folder that holds
# bin/velto-mcp.exe and share/man/man1/velto-mcp.1.
#
# One checkout makes the same bytes on any machine: the entries in name order,
# each mode set here (not the umask's), each time the commit's (or
# SOURCE_DATE_EPOCH), written in UTC since a zip's times are local times, and
# no extra fields (zip -X), which would carry the owner and the real times.
set -euo pipefail

if [[ $# -ne 4 ]]; then
    echo "usage: $0 <version> <bin-dir> <manual> <out-dir>" >&2
    exit 2
fi
version=$1
root=$(realpath "$(dirname "$0")/..")
exe=$(realpath "$2/win32-x64/velto-mcp.exe")
manual=$(realpath "$3")
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
mkdir -p "$4"
out=$(realpath "$4")/velto-mcp-$version-win32-x64.zip

name=velto-mcp-$version-win32-x64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name/bin" "$stage/$name/share/man/man1"
install -m 755 "$exe" "$stage/$name/bin/velto-mcp.exe"
install -m 644 "$manual" "$stage/$name/share/man/man1/velto-mcp.1"

cd "$stage"
find "$name" -type d -exec chmod 755 {} +
find "$name" -exec touch -h -d "@$epoch" {} +
rm -f "$out"
find "$name" | LC_ALL=C sort | TZ=UTC zip -q -X -9 -@ "$out"
