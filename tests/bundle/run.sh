#!/usr/bin/env bash
# The packed MCP bundle as a host would use it: run.sh <dist-dir> <velto-node-binary>.
# Needs <dist-dir>/velto-mcp-<version>.mcpb, <version> being the CMake project version.
set -euo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: $0 <dist-dir> <velto-node-binary>" >&2
    exit 2
fi
here=$(realpath "$(dirname "$0")")
root=$(realpath "$here/../..")
version=$("$root/scripts/project-version.sh")
bundle=$(realpath "$1")/velto-mcp-$version.mcpb
velto_node=$(realpath "$2")
[[ -f $bundle ]] || { echo "run.sh: $bundle is missing" >&2; exit 1; }

"$root/scripts/mcpb-package.sh"
"$root/scripts/npm-ci.sh" "$here"
cd "$here"

"$root/tools/mcpb/node_modules/.bin/mcpb" info "$bundle"
VELTO_BUNDLE=$bundle VELTO_VERSION=$version VELTO_NODE=$velto_node node --test bundle.test.mjs
