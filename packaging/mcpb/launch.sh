#!/bin/sh
# Starts this machine's velto-mcp from the bundle: launch.sh <api> <auth-file> <auth-user>.
#
# The host names one command for every processor of an operating system, and
# some hosts unpack a bundle without execute bits, so the host runs this script
# with /bin/sh; it picks the binary, makes it executable and execs it, leaving
# velto-mcp itself as the host's child. An optional setting the user left empty
# arrives as "" or as the literal "${user_config.KEY}", and is then not passed.
set -eu

version=@VERSION@
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)

fail() {
    echo "velto-mcp: $*" >&2
    exit 1
}

system=$(uname -s)
machine=$(uname -m)
case $system/$machine in
    Linux/x86_64 | Linux/amd64) platform=linux-x64 ;;
    Linux/aarch64 | Linux/arm64) platform=linux-arm64 ;;
    Darwin/arm64 | Darwin/x86_64) platform=darwin ;;  # one universal binary
    *) fail "this bundle has no binary for $system $machine (it has Linux x86_64 and aarch64, macOS arm64 and x86_64)" ;;
esac
binary=$here/$platform/velto-mcp
[ -f "$binary" ] || fail "the bundle is incomplete: $platform/velto-mcp is missing"

cache_dir() {
    if [ "$system" = Darwin ]; then
        echo "${HOME:?}/Library/Caches/velto-mcp/$version/$platform"
    else
        echo "${XDG_CACHE_HOME:-${HOME:?}/.cache}/velto-mcp/$version/$platform"
    fi
}

# Where the bundle's own copy cannot be made executable (a read-only or noexec
# folder, a file of another user), an executable copy in the user's cache,
# renamed into place so that a concurrent start never runs a half-written one.
cached_copy() {
    dir=$(cache_dir)
    copy=$dir/velto-mcp
    if [ -x "$copy" ] && cmp -s "$binary" "$copy"; then
        echo "$copy"
        return
    fi
    mkdir -p "$dir" || return 1
    partial=$(mktemp "$dir/velto-mcp.XXXXXX") || return 1
    if cp "$binary" "$partial" && chmod 755 "$partial" && mv -f "$partial" "$copy"; then
        echo "$copy"
    else
        rm -f "$partial"
        return 1
    fi
}

if [ ! -x "$binary" ]; then
    chmod u+x "$binary" 2>/dev/null || true
fi
if [ ! -x "$binary" ]; then
    binary=$(cached_copy) || fail "cannot make $platform/velto-mcp executable, in the bundle or in $(cache_dir)"
fi

given() {
    # shellcheck disable=SC2016 # the placeholder's own text, not an expansion
    case $1 in
        '' | '${user_config.'*'}') return 1 ;;
        *) return 0 ;;
    esac
}

[ $# -ge 1 ] || fail "launch.sh needs the node's API URL"
api=$1 auth_file=${2-} auth_user=${3-}
set -- "$api"
if given "$auth_file"; then set -- "$@" --auth-file "$auth_file"; fi
if given "$auth_user"; then set -- "$@" --auth-user "$auth_user"; fi
exec "$binary" "$@"
