#!/usr/bin/env bash
# The npm packages that the lock file of folder $1 pins, installed with npm ci,
# and again whenever the lock file changes.
set -euo pipefail
cd "$1"

if [[ ! -d node_modules || package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --no-audit --no-fund
fi
