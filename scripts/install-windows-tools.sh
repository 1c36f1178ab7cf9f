#!/usr/bin/env bash
# Installs what the Windows x86-64 cross-build and its runs under wine need,
# when missing: mingw-w64's g++ with POSIX threads (std::jthread needs them)
# and wine64 to run the .exe. Without recommends: wine's fonts and desktop
# pieces are not needed headless.
set -euo pipefail

packages=(wine64 g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
