#!/usr/bin/env bash
# CI for the release files: scripts/release.sh, then dist/ looked into (its
# exact list of files, the checksums, each archive's and npm package's
# contents, static Linux binaries), then the npm packages started through npx
# from a local registry (tests/npm), and the MCP bundle (tests/bundle) when
# there is one. Needs the stand-in node of the default build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/release.sh

version=$(scripts/project-version.sh)
platforms=(linux-x64 linux-arm64 darwin-arm64 darwin-x64)
# What `file` says of each platform's binary.
declare -A kind=(
    [linux-x64]='ELF 64-bit LSB executable, x86-64, .*statically linked'
    [linux-arm64]='ELF 64-bit LSB executable, ARM aarch64, .*statically linked'
    [darwin-arm64]='Mach-O 64-bit arm64 executable'
    [darwin-x64]='Mach-O 64-bit x86_64 executable'
)

fail() {
    echo "ci-release: $1" >&2
    exit 1
}

expected=(SHA256SUMS "velto-mcp-$version.tgz")
for platform in "${platforms[@]}"; do
    expected+=("velto-mcp-$version-$platform.tar.gz" "velto-mcp-$platform-$version.tgz")
done
[[ -x scripts/bundle.sh ]] && expected+=("velto-mcp-$version.mcpb")
found=$(ls -A dist | LC_ALL=C sort)
wanted=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
[[ $found == "$wanted" ]] || fail "dist/ holds"$'\n'"$found"$'\n'"instead of"$'\n'"$wanted"

(cd dist && sha256sum --quiet --strict -c SHA256SUMS) || fail "a checksum in SHA256SUMS does not match"
summed=$(awk '{ print $2 }' dist/SHA256SUMS | LC_ALL=C sort)
[[ $summed == "$(grep -vx SHA256SUMS <<<"$wanted")" ]] || fail "SHA256SUMS does not cover every other file of dist/"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The "mode owner path" lines of a tar listing.
listing() {
    tar -tvzf "$1" | awk '{ print $1, $2, $6 }'
}

for platform in "${platforms[@]}"; do
    name=velto-mcp-$version-$platform
    archive=dist/$name.tar.gz
    layout="drwxr-xr-x 0/0 $name/
drwxr-xr-x 0/0 $name/bin/
-rwxr-xr-x 0/0 $name/bin/velto-mcp
drwxr-xr-x 0/0 $name/share/
drwxr-xr-x 0/0 $name/share/man/
drwxr-xr-x 0/0 $name/share/man/man1/
-rw-r--r-- 0/0 $name/share/man/man1/velto-mcp.1"
    [[ $(listing "$archive") == "$layout" ]] || fail "$archive holds"$'\n'"$(listing "$archive")"
    tar -xzf "$archive" -C "$work"
    file -b "$work/$name/bin/velto-mcp" | grep -Eq "^${kind[$platform]}" ||
        fail "$archive: bin/velto-mcp is $(file -b "$work/$name/bin/velto-mcp")"
    cmp -s "$work/$name/share/man/man1/velto-mcp.1" doc/velto-mcp.1 || fail "$archive: not the manual page of doc/"

    package=dist/velto-mcp-$platform-$version.tgz
    contents="-rwxr-xr-x 0/0 package/bin/velto-mcp
-rw-r--r-- 0/0 package/share/man/man1/velto-mcp.1
-rw-r--r-- 0/0 package/package.json"
    [[ $(listing "$package") == "$contents" ]] || fail "$package holds"$'\n'"$(listing "$package")"
    mkdir "$work/$platform"
    tar -xzf "$package" -C "$work/$platform"
    cmp -s "$work/$platform/package/bin/velto-mcp" "$work/$name/bin/velto-mcp" ||
        fail "$package: not the binary of $archive"
done
echo "dist/: ${#expected[@]} files, checksums, archives and platform packages as they should be"

# The bundle made again from the same binaries, as another machine would make it
# (another time zone and umask, a later time: zip times count in steps of 2 s),
# must be the same bytes.
if [[ -x scripts/bundle.sh ]]; then
    sleep 2
    (umask 002 && TZ=XYZ-14 scripts/bundle.sh "$version" build/release/bin "$work/again" >/dev/null)
    cmp -s "$work/again/velto-mcp-$version.mcpb" "dist/velto-mcp-$version.mcpb" ||
        fail "a second bundle of the same binaries differs from dist/velto-mcp-$version.mcpb"
    echo "dist/: the bundle made again is the same bytes"
fi

tests/npm/run.sh dist build/default/tools/velto-node/velto-node
if [[ -x tests/bundle/run.sh ]]; then
    tests/bundle/run.sh dist build/default/tools/velto-node/velto-node
fi
