#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test of the optimised build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j"$(nproc)"
# The MCP client packages the client tests use, installed again when the lock file changes.
clients=tests/clients
if [[ ! -d $clients/node_modules || $clients/package-lock.json -nt $clients/node_modules/.package-lock.json ]]; then
    (cd "$clients" && npm ci --no-audit --no-fund)
fi
ctest --preset default -j"$(nproc)"
