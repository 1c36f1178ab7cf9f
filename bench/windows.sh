#!/usr/bin/env bash
# The Windows build under wine beside the Linux build, on one machine: each
# binary's size stripped, a start (`--version`), and a session of initialize
# and one tools/call whose curl is the fake of tests/windows (a Windows .exe)
# or tests/fake_curl, so that both runs start a curl of the same kind. Wine's
# own start and its process creation weigh in every figure: they say what a
# user of wine sees, not what Windows would.
#
#   bench/windows.sh [runs]     # needs build/windows-x64 and build/user
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-50}
exe=$(realpath build/windows-x64/velto-mcp.exe)
linux=$(realpath build/user/velto-mcp)
work=$(mktemp -d)
wineserver=/usr/lib/wine/wineserver
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wine=/usr/lib/wine/wine64

mkdir -p "$work/fakebin" "$work/linux-fakebin" "$work/rec" "$work/linux-rec"
x86_64-w64-mingw32-g++-posix -std=c++23 -O2 -static -municode -o "$work/fakebin/curl.exe" tests/windows/fake_curl.cpp
g++ -std=c++23 -O2 -o "$work/linux-fakebin/curl" tests/fake_curl/fake_curl.cpp
x86_64-w64-mingw32-strip -o "$work/stripped.exe" "$exe"
strip -o "$work/stripped" "$linux"
"$wine" cmd /c exit 0 >/dev/null 2>&1 || true  # makes the prefix
"$wineserver" -p 2>/dev/null || true  # kept warm for the runs

# The mean wall time of `runs` runs of the command, in ms.
mean_ms() {
    local start end
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
    end=$(date +%s%N)
    echo "scale=2; ($end - $start) / $runs / 1000000" | bc
}

session=$work/session
printf '%s\n' \
    '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}' \
    '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
    '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"velto_schema","arguments":{}}}' >"$session"
windows_call() {
    WINEPATH="Z:${work//\//\\}\\fakebin" FAKE_CURL_DIR="Z:${work//\//\\}\\rec" "$wine" "$exe" http://127.0.0.1:9/api <"$session"
}
linux_call() {
    PATH="$work/linux-fakebin:$PATH" FAKE_CURL_DIR=$work/linux-rec "$linux" http://127.0.0.1:9/api <"$session"
}
[[ $(windows_call | wc -l) == 2 && $(linux_call | wc -l) == 2 ]] || { echo "a session did not give two replies" >&2; exit 1; }

echo "velto-mcp on Windows under $("$wine" --version) and on Linux, $(date -u '+%Y-%m-%d %H:%M UTC'), $runs runs each, load average:$(uptime | sed 's/.*load average://')"
printf '%-34s %14s %14s\n' "" "Windows (wine)" "Linux"
printf '%-34s %14s %14s\n' "size stripped (bytes)" "$(stat -c %s "$work/stripped.exe")" "$(stat -c %s "$work/stripped")"
printf '%-34s %14s %14s\n' "start, --version (ms)" "$(mean_ms "$wine" "$exe" --version)" "$(mean_ms "$linux" --version)"
printf '%-34s %14s %14s\n' "initialize + a tools/call (ms)" "$(mean_ms windows_call)" "$(mean_ms linux_call)"
