#!/usr/bin/env bash
# The MCP bundle packer (mcpb) that tools/mcpb pins; installed again when the lock file changes.
set -euo pipefail
cd "$(dirname "$0")/../tools/mcpb"

if [[ ! -d node_modules || package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --no-audit --no-fund
fi
