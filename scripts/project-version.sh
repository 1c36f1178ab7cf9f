#!/usr/bin/env bash
# Prints the CMake project version, the version of every release file.
set -euo pipefail

version=$(sed -n 's/^project(velto-mcp VERSION \([0-9][0-9.]*\) .*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "project-version: no project version in CMakeLists.txt" >&2; exit 1; }
echo "$version"
