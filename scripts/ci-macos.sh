#!/usr/bin/env bash
# CI for macOS, on this machine: velto-mcp and its unit tests cross-built with
# zig (cmake/zig-macos.cmake) for arm64 and x86-64, warnings as errors. None of
# it can run here, so each velto-mcp is looked into with LLVM's otool instead:
# its processor, the oldest macOS it starts on, that it links the system's
# libraries alone, and on arm64 the code signature without which macOS does
# not start it (zig's linker signs ad hoc; x86-64 needs none).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/zig-package.sh

otool=llvm-otool-16
minimum_macos=13.0

fail() {
    echo "ci-macos: $1: $2" >&2
    exit 1
}

# The Mach-O binary $1 is for processor $2 (otool's name for it: ARM64,
# X86_64), needs macOS $minimum_macos or newer, links only libraries under
# /usr/lib, and has a code signature when $3 is "signed".
check() {
    local binary=$1 processor=$2 signature=$3 header commands libraries library found
    [[ -f $binary ]] || fail "$binary" "not built"

    header=$("$otool" -hv "$binary") || fail "$binary" "otool cannot read its Mach-O header"
    found=$(awk '$1 == "MH_MAGIC_64" { print $2 " " $5 }' <<<"$header")
    [[ $found == "$processor EXECUTE" ]] ||
        fail "$binary" "not an executable for $processor: its header says '${found:-not a 64-bit Mach-O file}'"

    commands=$("$otool" -l "$binary")
    # LC_BUILD_VERSION: platform 1 is macOS; minos, the oldest macOS it starts on.
    found=$(awk '$2 == "LC_BUILD_VERSION" { build = 1 } build && $1 == "platform" { platform = $2 }
                 build && $1 == "minos" { print platform " " $2; build = 0 }' <<<"$commands")
    [[ $found == "1 $minimum_macos" ]] ||
        fail "$binary" "not built for macOS $minimum_macos and newer: LC_BUILD_VERSION gives platform and minos '${found:-none}'"

    libraries=$("$otool" -L "$binary" | tail -n +2 | awk '{ print $1 }')
    [[ -n $libraries ]] || fail "$binary" "links no library at all, not even libSystem"
    while read -r library; do
        [[ $library == /usr/lib/* ]] || fail "$binary" "links $library, which is not a system library"
    done <<<"$libraries"

    if grep -q 'cmd LC_CODE_SIGNATURE$' <<<"$commands"; then
        found=signed
    else
        found=unsigned
    fi
    [[ $signature != signed || $found == signed ]] ||
        fail "$binary" "no code signature (LC_CODE_SIGNATURE): macOS on arm64 does not start it"

    echo "$binary: $processor, macOS $minimum_macos or newer, $found, links ${libraries//$'\n'/ }, $(wc -c <"$binary") bytes"
}

for preset in macos-arm64 macos-x64; do
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j"$(nproc)"
done

check build/macos-arm64/velto-mcp ARM64 signed
check build/macos-x64/velto-mcp X86_64 unsigned
