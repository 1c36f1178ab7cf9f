#!/usr/bin/env bash
# Builds the Debian package from this build's install rules and checks what a
# user gets from it: the binary, the manual page and the dependency on curl,
# all of the project's version.
# Usage: deb_test.sh <build dir> <version>. Exit status 77: dpkg-deb or man is missing.
set -euo pipefail
build=$1
version=$2
for tool in dpkg-deb man; do
    command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
debs=("$work"/out/velto-mcp_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "no single velto-mcp_*.deb: ${debs[*]}"
deb=${debs[0]}

[[ $(dpkg-deb -f "$deb" Package) == velto-mcp ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version $(dpkg-deb -f "$deb" Version)"
# "curl" as a whole word: a dynamic build adds the C and C++ libraries after it.
[[ ", $(dpkg-deb -f "$deb" Depends)," == *", curl,"* ]] || fail "Depends lacks curl: $(dpkg-deb -f "$deb" Depends)"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}')
expected=$'./usr/bin/velto-mcp\n./usr/share/man/man1/velto-mcp.1'
[[ $files == "$expected" ]] || fail "files in the package:"$'\n'"$files"

dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/velto-mcp" --help | grep -q '^usage: velto-mcp <api>' || fail "--help of the packaged binary"
[[ $("$work/root/usr/bin/velto-mcp" --version) == "velto-mcp $version" ]] || fail "--version of the packaged binary"
page=$(man --warnings=all -l "$work/root/usr/share/man/man1/velto-mcp.1" 2>"$work/man.err")
[[ ! -s $work/man.err ]] || { cat "$work/man.err" >&2; fail "the manual page has warnings"; }
grep -q 'velto-mcp - MCP server' <<<"$page" || fail "the manual page does not render its NAME"
sed -n 1p "$work/root/usr/share/man/man1/velto-mcp.1" | grep -qF "\"velto-mcp $version\"" ||
    fail "the manual page's header does not name velto-mcp $version"
echo "ok: $(basename "$deb")"
