#!/usr/bin/env bash
# The MCP client packages the client tests use, installed again when the lock file changes.
set -euo pipefail
cd "$(dirname "$0")/../tests/clients"

if [[ ! -d node_modules || package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --no-audit --no-fund
fi
