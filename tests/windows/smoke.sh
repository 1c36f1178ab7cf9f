#!/usr/bin/env bash
# Runs the Windows build under wine and holds it to the Linux build's
# behaviour where the end-to-end tests (scripts/e2e-wine.sh) cannot: --version,
# a lone surrogate in the command line (status 101), an unreadable stdin, a
# tools/call whose curl.exe is found on PATH and not as the working
# directory's curl.exe or curl.bat, a body file made in a TMPDIR given as a
# Windows path and removed, velto-mcp ended with the process that started it,
# the reader of its replies gone from a pipe of Windows' own, the handles curl
# inherits, and Ctrl-C, also through the bundle's launcher.
#
#   tests/windows/smoke.sh <velto-mcp.exe> <Linux velto-mcp>
# The bundle's launcher, velto-mcp-launch.exe, is taken from beside the .exe.
# Needs scripts/install-windows-tools.sh; its wine prefix and files are made
# in a temporary directory, removed at the end.
set -euo pipefail

exe=$(realpath "$1")
linux=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
wineserver=/usr/lib/wine/wineserver
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wine=/usr/lib/wine/wine64
cxx=(x86_64-w64-mingw32-g++-posix -std=c++23 -O2 -static -municode -Wall -Wextra -Werror)
mkdir -p "$work/fakebin" "$work/cwd" "$work/rec" "$work/linux-fakebin" "$work/linux-rec"
"${cxx[@]}" -o "$work/fakebin/curl.exe" "$here/fake_curl.cpp"
"${cxx[@]}" -o "$work/launch.exe" "$here/launch.cpp"
"${cxx[@]}" -o "$work/drop_reader.exe" "$here/drop_reader.cpp"
"${cxx[@]}" -o "$work/leak_probe.exe" "$here/leak_probe.cpp"
g++ -std=c++23 -O1 -o "$work/linux-fakebin/curl" "$here/../fake_curl/fake_curl.cpp"
"$wineserver" -p 2>/dev/null || true  # kept warm for the runs below
"$wine" cmd /c exit 0 >/dev/null 2>&1 || true  # makes the prefix

# Wine's drive Z: is the Linux root.
winepath() { local p; p=$(realpath "$1"); echo "Z:${p//\//\\}"; }

failures=0
check() {  # name, then a command that must succeed
    local name=$1
    shift
    if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

# --version
check "--version as on Linux" cmp <("$wine" "$exe" --version) <("$linux" --version)

# A lone high surrogate ends start-up with 101; a valid pair is only a bad <api>.
status_of() { "$wine" "$work/launch.exe" "$(winepath "$exe")" "$@" </dev/null >/dev/null 2>&1 && echo 0 || echo $?; }
check "lone surrogate: status 101" test "$(status_of d800)" = 101
check "surrogate pair: status 2" test "$(status_of d83d de00)" = 2

# A standard input that cannot be read (a directory, which wine hands on as
# one that fails every read) is a failure, status 1, not an end of input.
unreadable_status=0
"$wine" "$exe" http://127.0.0.1:9/api </ >/dev/null 2>"$work/unreadable.err" || unreadable_status=$?
check "unreadable stdin: status 1" test "$unreadable_status" = 1
check "unreadable stdin: stdio failed" grep -q '^velto-mcp: stdio failed: .*(os error [0-9]*)$' "$work/unreadable.err"

# A tools/call with hostile values: curl.exe from PATH, not the working
# directory's (PATH's relative entry "." names it too), with the same
# arguments the Linux build gives its curl.
cp "$work/launch.exe" "$work/cwd/curl.exe"  # would exit 98: not curl
printf '@echo off\r\nexit 97\r\n' >"$work/cwd/curl.bat"
call=$(printf '%s\n' \
  '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"smoke","version":"1"}}}' \
  '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
  '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"velto_search","arguments":{"q":"a \"b\\\" %PATH% ^&|<> !x é\\","repo":"r\\\\","in":""}}}')
windows_reply=$(cd "$work/cwd" && WINEPATH=".;$(winepath "$work/fakebin")" FAKE_CURL_DIR="$(winepath "$work/rec")" \
  "$wine" "$exe" http://127.0.0.1:9/api <<<"$call")
linux_reply=$(FAKE_CURL_DIR=$work/linux-rec PATH=$work/linux-fakebin:$PATH "$linux" http://127.0.0.1:9/api <<<"$call")
check "tools/call reply as on Linux" test "$windows_reply" = "$linux_reply"
check "curl's arguments as on Linux" cmp "$work/rec/run-0/argv" "$work/linux-rec/run-0/argv"
check "curl's stdin as on Linux" cmp "$work/rec/run-0/stdin" "$work/linux-rec/run-0/stdin"

# A call with a body: the body file in TMPDIR, read by curl, then removed.
submit=$(printf '%s\n' "$(head -2 <<<"$call")" \
  '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"velto_submit","arguments":{"channel":"main","key_id":"k\\\"é","payload_hex":"00ff","signature_hex":"ab"}}}')
mkdir -p "$work/tmp" "$work/linux-tmp" && rm -rf "$work/rec"/* "$work/linux-rec"/*
# wine itself takes TMPDIR from Linux for its own files: the Windows one is
# set in the user's environment in the registry.
"$wine" reg add 'HKCU\Environment' /v TMPDIR /d "$(winepath "$work/tmp")" /f >/dev/null 2>&1
windows_reply=$(cd "$work/cwd" && WINEPATH=".;$(winepath "$work/fakebin")" FAKE_CURL_DIR="$(winepath "$work/rec")" \
  "$wine" "$exe" http://127.0.0.1:9/api <<<"$submit")
linux_reply=$(FAKE_CURL_DIR=$work/linux-rec PATH=$work/linux-fakebin:$PATH TMPDIR=$work/linux-tmp \
  "$linux" http://127.0.0.1:9/api <<<"$submit")
check "body call reply as on Linux" test "$windows_reply" = "$linux_reply"
check "body as on Linux" cmp "$work/rec/run-0/body" "$work/linux-rec/run-0/body"
body_arg=$(tr '\0' '\n' <"$work/rec/run-0/argv" | grep '^@')
check "body file in TMPDIR" test "${body_arg%\\*}" = "@$(winepath "$work/tmp")"
check "body file removed" test -z "$(ls -A "$work/tmp")"

# The end of the process that started velto-mcp ends velto-mcp too (status
# 129, as the console's close), though its input stays open.
api_units=$(printf 'http://127.0.0.1:9/api' | od -An -tx1 -v)
mkfifo "$work/held-input" "$work/output"
"$wine" "$work/launch.exe" "$(winepath "$exe")" $api_units <"$work/held-input" >"$work/output" &
parent=$!
exec 4>"$work/held-input"
timeout 20 sh -c 'head -n1 >"$1"; cat >/dev/null' sh "$work/first" <"$work/output" &
reader=$!
printf '%s\n' "$(head -1 <<<"$call")" >&4
for _ in $(seq 200); do [[ -s $work/first ]] && break; sleep 0.05; done  # it runs: it answered
kill -9 "$parent"
wait "$parent" 2>/dev/null || true
check "ends with its parent" wait "$reader"
check "answered before its parent ended" test -s "$work/first"
exec 4>&-

# The reader of the replies gone, on a pipe of Windows' own: Windows tells it
# only to a write, so velto-mcp ends with status 1 at its next reply, idle
# (the next request's) or once the running call ends, whose body file goes
# with it.
reader_gone() {  # name, the input's lines, the lines sent once the reader has gone, then the file to wait for before the close
    local name=$1 lines=$2 after=$3
    shift 3
    rm -f "$work/gone-input" "$work/gone.out" && mkfifo "$work/gone-input"
    WINEPATH="$(winepath "$work/fakebin")" FAKE_CURL_DIR="$(winepath "$work/rec")" \
      "$wine" "$work/drop_reader.exe" "$(winepath "$exe")" http://127.0.0.1:9/api "$@" \
      <"$work/gone-input" >"$work/gone.out" 2>"$work/gone.err" &
    local dropper=$!
    exec 6>"$work/gone-input"
    printf '%s\n' "$lines" >&6
    until grep -qx closed "$work/gone.out" 2>/dev/null; do sleep 0.05; done
    if [[ -n $after ]]; then printf '%s\n' "$after" >&6; fi
    wait "$dropper" || true  # 96: not ended
    exec 6>&-
    check "$name: answered first" grep -q '"id":1' <(head -1 "$work/gone.out")
    check "$name: status 1" test "$(sed -n 3p "$work/gone.out")" = 1
    check "$name: stdio failed" grep -q '^velto-mcp: stdio failed: .*(os error 232)$' "$work/gone.err"
}
rm -rf "$work/rec"/* "$work/tmp"/*
reader_gone "reader gone while idle" "$(head -1 <<<"$call")" '{"jsonrpc":"2.0","id":9,"method":"ping"}'
echo 1000 >"$work/rec/sleep_ms"
reader_gone "reader gone during a call" "$submit" "" "$(winepath "$work/rec")\\run-0\\stdin"
check "reader gone during a call: curl ran to its end" test -e "$work/rec/run-0/finished"
check "reader gone during a call: body file removed" test -z "$(ls -A "$work/tmp")"

# curl inherits its three streams and no other handle of velto-mcp's: an
# inheritable handle that velto-mcp was given does not reach curl, though it
# reaches the fake when the probe starts it itself.
probe_status() {  # the status of leak_probe.exe running the rest of the arguments
    local status=0
    WINEPATH="$(winepath "$work/fakebin")" FAKE_CURL_DIR="$(winepath "$work/rec")" \
      "$wine" "$work/leak_probe.exe" "$@" <<<"$call" >/dev/null || status=$?
    echo "$status"
}
rm -rf "$work/rec"/*
check "inheritance: the probe sees a handle the fake curl holds" \
  test "$(probe_status "$(winepath "$work/fakebin/curl.exe")")" = 1
rm -rf "$work/rec"/*
check "inheritance: no handle of velto-mcp's but its streams reaches curl" \
  test "$(probe_status "$(winepath "$exe")" http://127.0.0.1:9/api)" = 0
check "inheritance: curl ran" test -e "$work/rec/run-0/argv"

# Ctrl-C, which wine makes of a SIGINT to a console program: status 130, idle
# or while a call runs, and curl and the body file go with velto-mcp. (Wine
# makes nothing of Ctrl-Break, and GenerateConsoleCtrlEvent needs a console,
# which a headless wine lacks.)
ctrl_c() {  # name, the input's lines, then the file to wait for before the Ctrl-C
    local name=$1 lines=$2 started=${3:-}
    rm -f "$work/ctrl-c-input" && mkfifo "$work/ctrl-c-input"
    WINEPATH="$(winepath "$work/fakebin")" FAKE_CURL_DIR="$(winepath "$work/rec")" \
      "$wine" "$exe" http://127.0.0.1:9/api <"$work/ctrl-c-input" >"$work/ctrl-c.out" &
    local server=$! status=0
    exec 7>"$work/ctrl-c-input"
    printf '%s\n' "$lines" >&7
    until grep -q '"id":1' "$work/ctrl-c.out" 2>/dev/null; do sleep 0.05; done
    if [[ -n $started ]]; then until [[ -e $started ]]; do sleep 0.05; done; fi
    kill -INT "$server"
    wait "$server" || status=$?
    exec 7>&-
    check "$name: status 130" test "$status" = 130
}
rm -rf "$work/rec"/* "$work/tmp"/*
ctrl_c "Ctrl-C while idle" "$(head -1 <<<"$call")"
echo 3000 >"$work/rec/sleep_ms"
ctrl_c "Ctrl-C during a call" "$submit" "$work/rec/run-0/stdin"
sleep 4  # past the fake's 3 s: it would have finished by now
check "Ctrl-C during a call: curl killed" test ! -e "$work/rec/run-0/finished"
check "Ctrl-C during a call: body file removed" test -z "$(ls -A "$work/tmp")"

# The bundle's launcher beside the .exe outlives a Ctrl-C, which reaches every
# program of the console, and passes on velto-mcp's status for it.
launcher=$(dirname "$exe")/velto-mcp-launch.exe
rm -f "$work/launch-input" && mkfifo "$work/launch-input"
"$wine" "$launcher" http://127.0.0.1:9/api "" "" <"$work/launch-input" >"$work/launch.out" &
launched=$!
exec 7>"$work/launch-input"
printf '%s\n' "$(head -1 <<<"$call")" >&7
until grep -q '"id":1' "$work/launch.out" 2>/dev/null; do sleep 0.05; done
launch_status=0
kill -INT "$(pgrep -n -x velto-mcp.exe)" "$launched"  # the newest: the launcher's
wait "$launched" || launch_status=$?
exec 7>&-
check "launcher: velto-mcp's status for Ctrl-C passed on" test "$launch_status" = 130

((failures == 0)) || { echo "$failures failed"; exit 1; }
echo "all passed"
