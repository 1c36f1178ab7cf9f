#!/usr/bin/env bash
# The MCP bundle packer (mcpb) that tools/mcpb pins; installed again when the lock file changes.
set -euo pipefail
exec "$(dirname "$0")/npm-ci.sh" "$(dirname "$0")/../tools/mcpb"
