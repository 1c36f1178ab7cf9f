#!/usr/bin/env bash
# Installs those of the Debian packages named that are missing, with sudo
# unless run as root: apt-install.sh [--no-install-recommends] <package>...
# What install-deps.sh and install-windows-tools.sh share.
set -euo pipefail

options=()
if [[ ${1-} == --no-install-recommends ]]; then
    options+=("$1")
    shift
fi
missing=()
for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${options[@]}" "${missing[@]}"
fi
