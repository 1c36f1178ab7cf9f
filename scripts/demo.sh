#!/usr/bin/env bash
# Builds velto-mcp and the stand-in node, starts the node with its sample data
# and a credentials file, and shows a short MCP session through the real binary.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
node_pid=
stop() {
    if [[ -n $node_pid ]]; then
        kill "$node_pid" 2>/dev/null || true
        wait "$node_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop EXIT

# The build's output is shown only when it fails.
echo "building velto-mcp and velto-node in build/default ..."
{ cmake --preset default && cmake --build --preset default --target velto-mcp velto-node -j"$(nproc)"; } \
    >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }

# One user:token line; the node accepts it and velto-mcp sends it.
(umask 077 && printf '# demo account\ndemo:demo-token-%s\n' "$RANDOM$RANDOM" >"$work/credentials")

build/default/tools/velto-node/velto-node --port 0 --auth-file "$work/credentials" >"$work/node.out" &
node_pid=$!
for _ in $(seq 200); do
    grep -q '^listening on ' "$work/node.out" && break
    kill -0 "$node_pid" 2>/dev/null || { echo "demo: velto-node did not start" >&2; exit 1; }
    sleep 0.05
done
address=$(sed -n 's/^listening on //p' "$work/node.out")
[[ -n $address ]] || { echo "demo: velto-node did not report its address" >&2; exit 1; }
echo "stand-in velto node with sample data on http://$address"

node scripts/demo.mjs build/default/velto-mcp "http://$address" "$work/credentials"
