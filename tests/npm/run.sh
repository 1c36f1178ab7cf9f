#!/usr/bin/env bash
# The npm packages of a release (the dist/ directory $1), published to a
# registry on 127.0.0.1 and started through npx against the stand-in node $2,
# and on Windows under wine (scripts/install-windows-tools.sh). Installs this
# directory's npm packages, and windows/'s (Windows' own node.exe and npm),
# again when a lock file changes.
set -euo pipefail
if (($# != 2)); then
    echo "usage: tests/npm/run.sh <dist-dir> <velto-node-binary>" >&2
    exit 2
fi
dist=$(realpath "$1")
node=$(realpath "$2")
cd "$(dirname "$0")"
../../scripts/npm-ci.sh .
../../scripts/npm-ci.sh windows
VELTO_DIST=$dist VELTO_NODE=$node node --test --test-concurrency=1 npx.test.mjs
