#!/usr/bin/env bash
# Installs what the Windows x86-64 cross-build and its runs under wine need,
# when missing: mingw-w64's g++ with POSIX threads (std::jthread needs them)
# and wine64 to run the .exe. Without recommends: wine's fonts and desktop
# pieces are not needed headless.
set -euo pipefail

"$(dirname "$0")/apt-install.sh" --no-install-recommends wine64 g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
