#!/usr/bin/env bash
# CI for Linux on arm64, on this machine: velto-mcp and its unit tests
# cross-built (build/arm64), the unit tests run under qemu-user, then one
# session, tool calls and large bodies, given to the arm64 velto-mcp under
# qemu-user and to the native one (build/default) alike, against the stand-in
# node: their outputs must be equal byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stand-in-node.sh

native=build/default/velto-mcp
node=build/default/tools/velto-node/velto-node
# The stand-in node links cpp-httplib, a library for this processor: the
# arm64 build takes the native one.
if [[ ! -x $native || ! -x $node ]]; then
    cmake --preset default
    cmake --build --preset default -j"$(nproc)" --target velto-mcp velto-node
fi

cmake --preset arm64
cmake --build --preset arm64 -j"$(nproc)"
ctest --preset arm64 -j"$(nproc)"

arm64=(qemu-aarch64 -L /usr/aarch64-linux-gnu build/arm64/velto-mcp)
body_bytes=$((4 << 20))

work=$(mktemp -d)
node_pid=
stop_node() {
    if [[ -n $node_pid ]]; then
        kill "$node_pid" 2>/dev/null || true
        wait "$node_pid" 2>/dev/null || true
        node_pid=
    fi
}
trap 'stop_node; rm -rf "$work"' EXIT

# Starts a fresh stand-in node with the given options and sets node_url.
# Fresh for each run, as submits count up.
start_node() {
    start_stand_in_node "$node" "$work/node.out" ci-arm64 "$@"
    node_url="http://$node_address"
}

# Runs one velto-mcp (the command in the remaining arguments, then the node's
# URL and mcp_options) on the session $work/$1.in against a fresh node started
# with node_options; its output goes to $work/$1.$2.out, its exit status last.
run() {
    local session=$1 contender=$2
    shift 2
    start_node "${node_options[@]}"
    local status=0
    timeout 600 "$@" "$node_url" "${mcp_options[@]}" <"$work/$session.in" >"$work/$session.$contender.out" 2>"$work/$session.$contender.err" ||
        status=$?
    echo "exit status $status" >>"$work/$session.$contender.out"
    stop_node
}

# The first line where the two outputs part, with the start of each.
show_difference() {
    local a=$1 b=$2 differ line
    differ=$(cmp "$a" "$b" 2>&1 || true)
    line=$(sed -n 's/.*line \([0-9]*\)$/\1/p' <<<"$differ")
    if [[ $differ == *EOF* || -z $line ]]; then
        echo "$differ"  # one output is the start of the other
        return
    fi
    echo "reply line $line differs; its first 300 bytes from arm64, then from the native build:"
    sed -n "${line}{p;q}" "$a" | cut -c1-300
    sed -n "${line}{p;q}" "$b" | cut -c1-300
}

compare() {
    local session=$1
    shift
    run "$session" arm64 "${arm64[@]}"
    run "$session" native "$native"
    if ! cmp -s "$work/$session.arm64.out" "$work/$session.native.out"; then
        echo "ci-arm64: session '$session': the arm64 and the native velto-mcp answered differently" >&2
        show_difference "$work/$session.arm64.out" "$work/$session.native.out" >&2
        echo "arm64 stderr:" >&2
        head -c 2000 "$work/$session.arm64.err" >&2
        exit 1
    fi
    echo "session '$session': $(wc -c <"$work/$session.native.out") bytes of output, equal"
}

request() {  # id method [params]
    printf '{"jsonrpc":"2.0","id":%s,"method":"%s"%s}\n' "$1" "$2" "${3:+,\"params\":$3}"
}
call() {  # id tool arguments
    request "$1" tools/call "{\"name\":\"$2\",\"arguments\":$3}"
}
handshake() {
    request 0 initialize '{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"ci-arm64","version":"1"}}'
    echo '{"jsonrpc":"2.0","method":"notifications/initialized"}'
}

(umask 077 && printf '# ci\nci:ci-token-%s\n' "$RANDOM$RANDOM" >"$work/credentials")
sign='"payload_hex":"0a0b","key_id":"ed25519:lena-2024","signature_hex":"ff00"'
binding='"change":"c-1042","idempotency_key":"ci-1",'"$sign"',"channel":"lena"'
{
    handshake
    request 1 tools/list
    request 2 ping
    call 3 velto_submit '{"channel":"lena",'"$sign"'}'
    call 4 velto_submit_batch '{"ops":[{"channel":"lena",'"$sign"'},{"workspace":"ws-0417","payload_hex":"zz","key_id":"k","signature_hex":"ff"}]}'
    call 5 velto_view '{"limit":2,"offset":1}'
    call 6 velto_appeal '{"attempt_id":101}'
    call 7 velto_appeal '{"attempt_id":109}'
    call 8 velto_log '{"from":5}'
    call 9 velto_log '{"from":3}'
    call 10 velto_workspace '{"repo":"velto/core","name":"fix-sync-cursor"}'
    call 11 velto_workspace '{"repo":"ops/velto","name":"x"}'
    call 12 velto_workspace_archive '{"repo":"velto/core","name":"fix-sync-cursor",'"$binding"'}'
    call 13 velto_reviews '{"reviewer":"marek","limit":3}'
    call 14 velto_schema '{}'
    call 15 velto_search '{"q":"cursor","in":"files"}'
    call 16 velto_profile '{"channel":"lena"}'
    call 17 velto_search '{"q":"ünïcødé ☃ \"quoted\"\\\\ /"}'
    call 18 velto_view '{"limit":"two"}'
    call 19 velto_nothing '{}'
    request 20 no/such/method
    echo '{"jsonrpc":"2.0","id":21,"method":'
} >"$work/tools.in"
# A missing curl is "could not start curl" natively but a curl that exits
# 127 under qemu-user, which runs posix_spawn as a fork: the sessions keep
# the real curl on PATH, so neither arises.
node_options=(--auth-file "$work/credentials")
mcp_options=(--auth-file "$work/credentials")
compare tools
mcp_options=()

for layout in wire unsorted spaced indented; do
    { handshake && call 1 velto_log '{"from":5}'; } >"$work/$layout.in"
    node_options=(--log-body-bytes "$body_bytes" --log-body-layout "$layout")
    compare "$layout"
done
{ handshake && call 1 velto_log '{"from":5}'; } >"$work/plain.in"
node_options=(--plain-body-bytes "$body_bytes")
compare plain
