#!/usr/bin/env bash
# Installs the Debian packages that the builds, the tests, the fuzzers and the demo
# use, when missing: the clang, arm64 and release builds too. A user build needs only cmake,
# g++, make and nlohmann-json3-dev (README, "Installing"), and curl to run.
set -euo pipefail

packages=(cmake g++ make pkg-config curl nlohmann-json3-dev libgtest-dev libcpp-httplib-dev
          clang-14 libclang-rt-14-dev clang-16 libc++-16-dev libc++abi-16-dev googletest
          g++-aarch64-linux-gnu qemu-user llvm-16 nodejs man-db file zip unzip)
# NodeSource's nodejs bundles npm and conflicts with Debian's npm package.
command -v npm >/dev/null || packages+=(npm)
"$(dirname "$0")/apt-install.sh" "${packages[@]}"
