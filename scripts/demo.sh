#!/usr/bin/env bash
# Builds velto-mcp and the stand-in node, starts the node with its sample data
# and a credentials file, and shows a short MCP session through the real binary.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stand-in-node.sh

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

start_stand_in_node build/default/tools/velto-node/velto-node "$work/node.out" demo --auth-file "$work/credentials"
address=$node_address
echo "stand-in velto node with sample data on http://$address"

node scripts/demo.mjs build/default/velto-mcp "http://$address" "$work/credentials"
