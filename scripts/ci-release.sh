#!/usr/bin/env bash
# CI for the release files: scripts/release.sh, then dist/ looked into (its
# exact list of files, the checksums, each archive's, npm package's and the bundle's
# contents, static Linux binaries, and the CMake project's version in every
# file's name, each package.json, the bundle's manifest, the manual pages and
# what each binary prints for --version), then the npm packages started through npx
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

# The version of the package.json or manifest.json on stdin, and after it the
# versions its optional dependencies ask for.
versions_in() {
    node -e 'const json = JSON.parse(require("fs").readFileSync(0, "utf8"));
             console.log([json.version, ...Object.values(json.optionalDependencies ?? {})].join(" "))'
}

# The manual page $1 must be doc/'s, filled in with the version, which its header names.
check_manual() {
    sed -n 1p "$1" | grep -qF "\"velto-mcp $version\"" || fail "$2: the manual page's header is $(sed -n 1p "$1")"
    sed "s/@PROJECT_VERSION@/$version/g" doc/velto-mcp.1.in | cmp -s - "$1" || fail "$2: not the manual page of doc/"
}

# What the binary $2 of platform $1 prints for --version. A Mach-O binary does
# not run here: its line is looked for in it instead, as the one string that
# ends in a line feed right after "velto-mcp" and a version.
version_line() {
    case $1 in
        linux-x64) "$2" --version 2>&1 || true ;;
        linux-arm64) qemu-aarch64 "$2" --version 2>&1 || true ;;
        *) LC_ALL=C grep -m1 -aoE 'velto-mcp [0-9]+\.[0-9]+\.[0-9]+$' "$2" || true ;;
    esac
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
    printed=$(version_line "$platform" "$work/$name/bin/velto-mcp")
    [[ $printed == "velto-mcp $version" ]] || fail "$archive: bin/velto-mcp --version prints \"$printed\""
    check_manual "$work/$name/share/man/man1/velto-mcp.1" "$archive"

    package=dist/velto-mcp-$platform-$version.tgz
    contents="-rwxr-xr-x 0/0 package/bin/velto-mcp
-rw-r--r-- 0/0 package/share/man/man1/velto-mcp.1
-rw-r--r-- 0/0 package/package.json"
    [[ $(listing "$package") == "$contents" ]] || fail "$package holds"$'\n'"$(listing "$package")"
    mkdir "$work/$platform"
    tar -xzf "$package" -C "$work/$platform"
    cmp -s "$work/$platform/package/bin/velto-mcp" "$work/$name/bin/velto-mcp" ||
        fail "$package: not the binary of $archive"
    cmp -s "$work/$platform/package/share/man/man1/velto-mcp.1" "$work/$name/share/man/man1/velto-mcp.1" ||
        fail "$package: not the manual page of $archive"
    [[ $(versions_in <"$work/$platform/package/package.json") == "$version" ]] ||
        fail "$package: package.json has the version $(versions_in <"$work/$platform/package/package.json")"
done

wrapper=dist/velto-mcp-$version.tgz
mkdir "$work/wrapper"
tar -xzf "$wrapper" -C "$work/wrapper"
# Its own version, then that of each of the four platform packages it depends on.
[[ $(versions_in <"$work/wrapper/package/package.json") == "$version $version $version $version $version" ]] ||
    fail "$wrapper: package.json has the versions $(versions_in <"$work/wrapper/package/package.json")"
check_manual "$work/wrapper/package/share/man/man1/velto-mcp.1" "$wrapper"
if [[ -x scripts/bundle.sh ]]; then
    bundle=dist/velto-mcp-$version.mcpb
    [[ $(unzip -p "$bundle" manifest.json | versions_in) == "$version" ]] ||
        fail "$bundle: manifest.json has the version $(unzip -p "$bundle" manifest.json | versions_in)"
    listed=$(unzip -p "$bundle" manifest.json |
        node -e 'console.log(JSON.parse(require("fs").readFileSync(0, "utf8")).compatibility.platforms.join(" "))')
    [[ $listed == "darwin linux win32" ]] || fail "$bundle: manifest.json lists the platforms $listed"
    bundle_files="manifest.json
server/darwin/velto-mcp
server/launch.sh
server/linux-arm64/velto-mcp
server/linux-x64/velto-mcp
server/win32/velto-mcp-launch.exe
server/win32/velto-mcp.exe"
    [[ $(unzip -Z1 "$bundle" | LC_ALL=C sort) == "$bundle_files" ]] ||
        fail "$bundle holds"$'\n'"$(unzip -Z1 "$bundle" | LC_ALL=C sort)"
    # The launcher finds velto-mcp.exe beside it: both the release's Windows programs.
    for exe in velto-mcp.exe velto-mcp-launch.exe; do
        unzip -p "$bundle" "server/win32/$exe" | cmp -s - "build/release/bin/win32-x64/$exe" ||
            fail "$bundle: server/win32/$exe is not build/release/bin/win32-x64/$exe"
        unzip -p "$bundle" "server/win32/$exe" | file -b - | grep -q '^PE32+ executable (console) x86-64' ||
            fail "$bundle: server/win32/$exe is $(unzip -p "$bundle" "server/win32/$exe" | file -b -)"
    done
fi
echo "dist/: ${#expected[@]} files, checksums, archives and packages as they should be, all of version $version"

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
