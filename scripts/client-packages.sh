#!/usr/bin/env bash
# The MCP client packages the client tests use, installed again when the lock file changes.
set -euo pipefail
exec "$(dirname "$0")/npm-ci.sh" "$(dirname "$0")/../tests/clients"
