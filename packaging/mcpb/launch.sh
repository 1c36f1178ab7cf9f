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

# The user's cache folder: XDG_CACHE_HOME where it is an absolute path (a
# relative one is to be ignored), else ~/.cache; ~/Library/Caches on macOS.
cache_root() {
    if [ "$system" != Darwin ]; then
        case ${XDG_CACHE_HOME-} in
            /*) echo "$XDG_CACHE_HOME" && return ;;
        esac
    fi
    case ${HOME-} in
        /*) ;;
        *) return 1 ;;
    esac
    if [ "$system" = Darwin ]; then
        echo "$HOME/Library/Caches"
    else
        echo "$HOME/.cache"
    fi
}

# A path of this user, of find's -type $2 and matching the rest of the
# arguments, that no one else may write to and that is not a symbolic link
# (find, GNU and BSD alike, takes a link it is given as the link itself, which
# is of -type l): anyone else who could write to a folder of the copy could
# swap it between the look and the exec.
user_only() {
    path=$1 kind=$2
    shift 2
    [ -n "$(find "$path" -maxdepth 0 -type "$kind" -user "$user" ! -perm -020 ! -perm -002 "$@" \
        -print 2>/dev/null)" ]
}

# A start killed while copying leaves velto-mcp.partial.<its pid>: removed
# once that process is gone. The folder is this user's alone, so every name
# in it is this user's launcher's.
remove_stale_partials() {
    for stale in "$1"/velto-mcp.partial.*; do
        pid=${stale##*.}
        case $pid in
            '' | *[!0-9]*) continue ;;
        esac
        kill -0 "$pid" 2>/dev/null || rm -f "$stale"
    done
}

# Where the bundle's own copy cannot be made executable (a read-only or noexec
# folder, a file of another user), an executable copy in the user's cache, in
# folders that are the user's alone from the cache folder down, written under
# a name of its own and renamed into place so that no start runs a
# half-written one. Sets binary to the copy, or ends the launcher.
use_cached_copy() {
    root=$(cache_root) ||
        fail "cannot make $platform/velto-mcp executable in the bundle, nor copy it to a cache folder: HOME is unset or not an absolute path"
    root=${root%"${root##*[!/]}"}  # with a trailing slash, a symbolic link would be followed
    user=$(id -u)
    (umask 077 && mkdir -p "$root/velto-mcp/$version/$platform") 2>/dev/null ||
        fail "cannot make the cache folder $root/velto-mcp/$version/$platform"
    dir=$root
    for name in '' velto-mcp "$version" "$platform"; do
        dir=$dir${name:+/$name}
        user_only "${dir:-/}" d ||
            fail "will not run a copy of velto-mcp under ${dir:-/}: it is not a folder of your own that no one else can write to, or it is a symbolic link"
    done
    copy=$dir/velto-mcp
    remove_stale_partials "$dir"
    if ! { user_only "$copy" f -perm -100 && cmp -s "$binary" "$copy"; }; then
        partial=$dir/velto-mcp.partial.$$
        rm -f "$partial"
        { cp "$binary" "$partial" && chmod 755 "$partial" && mv -f "$partial" "$copy"; } 2>/dev/null || {
            rm -f "$partial"
            fail "cannot write an executable copy of $platform/velto-mcp to $dir"
        }
    fi
    # Run once, so that a folder where nothing may run (noexec) is told
    # in one line instead of the shell's failed exec.
    if "$copy" --help </dev/null >/dev/null 2>&1; then status=0; else status=$?; fi
    [ "$status" -ne 126 ] ||
        fail "cannot run velto-mcp from $dir: that file system does not let programs run (noexec)"
    binary=$copy
}

if [ ! -x "$binary" ]; then
    chmod u+x "$binary" 2>/dev/null || true
fi
if [ ! -x "$binary" ]; then
    use_cached_copy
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
