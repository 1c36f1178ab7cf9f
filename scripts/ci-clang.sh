#!/usr/bin/env bash
# The compiler and standard library of Apple's toolchain, on Linux: a build
# with clang 16 and libc++ 16, warnings as errors, and every test of it. The
# stand-in node comes from the default (g++) build, as cpp-httplib is built for
# libstdc++; that build is made here if missing.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
node=$PWD/build/default/tools/velto-node/velto-node
if [[ ! -x $node ]]; then
    cmake --preset default
    cmake --build --preset default -j"$(nproc)" --target velto-node
fi
scripts/client-packages.sh

cmake --preset clang -DVELTO_STAND_IN_NODE="$node"
cmake --build --preset clang -j"$(nproc)"
ctest --preset clang -j"$(nproc)"
