#!/usr/bin/env bash
# CI for the release files: scripts/release.sh, then dist/ looked into (its
# exact list of files, the checksums, each archive's, npm package's and the bundle's
# contents, static Linux binaries, and the CMake project's version in every
# file's name, each package.json, the bundle's manifest, the manual pages and
# what each binary prints for --version, the .exe's under wine), the Windows
# zip and the bundle made again and compared, then the npm packages started
# through npx from a local registry (tests/npm), and the MCP bundle
# (tests/bundle) when there is one. Needs the stand-in node of the default build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/release.sh

version=$(scripts/project-version.sh)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
platforms=(linux-x64 linux-arm64 darwin-arm64 darwin-x64 win32-x64)
# The platforms that the wrapper package starts: Windows has its own command.
wrapped=(linux-x64 linux-arm64 darwin-arm64 darwin-x64)
# What `file` says of each platform's binary.
declare -A kind=(
    [linux-x64]='ELF 64-bit LSB executable, x86-64, .*statically linked'
    [linux-arm64]='ELF 64-bit LSB executable, ARM aarch64, .*statically linked'
    [darwin-arm64]='Mach-O 64-bit arm64 executable'
    [darwin-x64]='Mach-O 64-bit x86_64 executable'
    [win32-x64]='PE32\+ executable \(console\) x86-64'
)
# The binary's name, and the archive's.
program_of() {
    [[ $1 == win32-* ]] && echo velto-mcp.exe || echo velto-mcp
}
archive_of() {
    [[ $1 == win32-* ]] && echo "velto-mcp-$version-$1.zip" || echo "velto-mcp-$version-$1.tar.gz"
}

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

# The members $1... of the package.json on stdin, each as one line of JSON.
members_of() {
    node -e 'const json = JSON.parse(require("fs").readFileSync(0, "utf8"));
             for (const key of process.argv.slice(1)) console.log(JSON.stringify(json[key] ?? null))' "$@"
}

# The platform packages' names and commands: Windows alone has one, its .exe,
# which npx runs there; on every other system the wrapper's command starts the binary.
package_members() {
    local platform=$1 bin=null
    [[ $platform == win32-* ]] && bin='{"velto-mcp":"bin/velto-mcp.exe"}'
    printf '%s\n' "\"@velto-mcp/$platform\"" "[\"${platform%-*}\"]" "[\"${platform#*-}\"]" "$bin"
}

# The manual page $1 must be doc/'s, filled in with the version, which its header names.
check_manual() {
    sed -n 1p "$1" | grep -qF "\"velto-mcp $version\"" || fail "$2: the manual page's header is $(sed -n 1p "$1")"
    sed "s/@PROJECT_VERSION@/$version/g" doc/velto-mcp.1.in | cmp -s - "$1" || fail "$2: not the manual page of doc/"
}

work=$(mktemp -d)
# wine in a prefix of its own, away from ~/.wine, its server stopped at the end.
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
/usr/lib/wine/wine64 cmd /c exit 0 >/dev/null 2>&1 || true  # makes the prefix, whose making wine reports

# What the binary $2 of platform $1 prints for --version. A Mach-O binary does
# not run here: its line is looked for in it instead, as the one string that
# ends in a line feed right after "velto-mcp" and a version.
version_line() {
    case $1 in
        linux-x64) "$2" --version 2>&1 || true ;;
        linux-arm64) qemu-aarch64 "$2" --version 2>&1 || true ;;
        win32-x64) /usr/lib/wine/wine64 "$2" --version 2>&1 </dev/null || true ;;
        *) LC_ALL=C grep -m1 -aoE 'velto-mcp [0-9]+\.[0-9]+\.[0-9]+$' "$2" || true ;;
    esac
}

expected=(SHA256SUMS "velto-mcp-$version.tgz")
for platform in "${platforms[@]}"; do
    expected+=("$(archive_of "$platform")" "velto-mcp-$platform-$version.tgz")
done
[[ -x scripts/bundle.sh ]] && expected+=("velto-mcp-$version.mcpb")
found=$(ls -A dist | LC_ALL=C sort)
wanted=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
[[ $found == "$wanted" ]] || fail "dist/ holds"$'\n'"$found"$'\n'"instead of"$'\n'"$wanted"

(cd dist && sha256sum --quiet --strict -c SHA256SUMS) || fail "a checksum in SHA256SUMS does not match"
summed=$(awk '{ print $2 }' dist/SHA256SUMS | LC_ALL=C sort)
[[ $summed == "$(grep -vx SHA256SUMS <<<"$wanted")" ]] || fail "SHA256SUMS does not cover every other file of dist/"

# The "mode owner path" lines of a tar listing.
listing() {
    tar -tvzf "$1" | awk '{ print $1, $2, $6 }'
}
# The "mode date time path" lines of a zip listing, and the number of bytes
# of extra fields (owners, times) that its entries carry.
zip_listing() {
    zipinfo "$1" | awk 'NR > 1 && $1 ~ /^[-d]/ { print $1, $7, $8, $9 }'
}
zip_extra_bytes() {
    zipinfo -v "$1" | awk '/length of extra field:/ { sum += $(NF - 1) } END { print sum + 0 }'
}
# Zip times are local times: the archive's are the commit's in UTC.
zip_time=$(TZ=UTC date -d "@$epoch" '+%y-%b-%d %H:%M')

for platform in "${platforms[@]}"; do
    name=velto-mcp-$version-$platform
    archive=dist/$(archive_of "$platform")
    binary=$(program_of "$platform")
    if [[ $platform == win32-* ]]; then
        layout="drwxr-xr-x $zip_time $name/
drwxr-xr-x $zip_time $name/bin/
-rwxr-xr-x $zip_time $name/bin/$binary
drwxr-xr-x $zip_time $name/share/
drwxr-xr-x $zip_time $name/share/man/
drwxr-xr-x $zip_time $name/share/man/man1/
-rw-r--r-- $zip_time $name/share/man/man1/velto-mcp.1"
        [[ $(zip_listing "$archive") == "$layout" ]] || fail "$archive holds"$'\n'"$(zip_listing "$archive")"
        [[ $(zip_extra_bytes "$archive") == 0 ]] || fail "$archive: its entries carry extra fields"
        unzip -q "$archive" -d "$work"
    else
        layout="drwxr-xr-x 0/0 $name/
drwxr-xr-x 0/0 $name/bin/
-rwxr-xr-x 0/0 $name/bin/$binary
drwxr-xr-x 0/0 $name/share/
drwxr-xr-x 0/0 $name/share/man/
drwxr-xr-x 0/0 $name/share/man/man1/
-rw-r--r-- 0/0 $name/share/man/man1/velto-mcp.1"
        [[ $(listing "$archive") == "$layout" ]] || fail "$archive holds"$'\n'"$(listing "$archive")"
        tar -xzf "$archive" -C "$work"
    fi
    file -b "$work/$name/bin/$binary" | grep -Eq "^${kind[$platform]}" ||
        fail "$archive: bin/$binary is $(file -b "$work/$name/bin/$binary")"
    printed=$(version_line "$platform" "$work/$name/bin/$binary")
    [[ $printed == "velto-mcp $version" ]] || fail "$archive: bin/$binary --version prints \"$printed\""
    check_manual "$work/$name/share/man/man1/velto-mcp.1" "$archive"

    # In name order: npm packs its files in an order of its own.
    package=dist/velto-mcp-$platform-$version.tgz
    contents="-rwxr-xr-x 0/0 package/bin/$binary
-rw-r--r-- 0/0 package/package.json
-rw-r--r-- 0/0 package/share/man/man1/velto-mcp.1"
    [[ $(listing "$package" | LC_ALL=C sort -k3) == "$contents" ]] ||
        fail "$package holds"$'\n'"$(listing "$package")"
    mkdir "$work/$platform"
    tar -xzf "$package" -C "$work/$platform"
    cmp -s "$work/$platform/package/bin/$binary" "$work/$name/bin/$binary" ||
        fail "$package: not the binary of $archive"
    cmp -s "$work/$platform/package/share/man/man1/velto-mcp.1" "$work/$name/share/man/man1/velto-mcp.1" ||
        fail "$package: not the manual page of $archive"
    [[ $(versions_in <"$work/$platform/package/package.json") == "$version" ]] ||
        fail "$package: package.json has the version $(versions_in <"$work/$platform/package/package.json")"
    members=$(members_of name os cpu bin <"$work/$platform/package/package.json")
    [[ $members == "$(package_members "$platform")" ]] ||
        fail "$package: package.json's name, os, cpu and bin are"$'\n'"$members"
done

# The linker leaves no time stamp in the .exe's header, and strip writes the commit's.
stamp=$(objdump -p "$work/velto-mcp-$version-win32-x64/bin/velto-mcp.exe" | awk -F'\t+' '/^Time\/Date/ { print $2 }')
[[ $stamp == "$(LC_ALL=C TZ=UTC date -d "@$epoch" '+%a %b %e %H:%M:%S %Y')" ]] ||
    fail "the .exe's header has the time stamp $stamp, not the commit's"

wrapper=dist/velto-mcp-$version.tgz
mkdir "$work/wrapper"
tar -xzf "$wrapper" -C "$work/wrapper"
# Its own version, then that of each of the four platform packages it depends on.
[[ $(versions_in <"$work/wrapper/package/package.json") == "$version $version $version $version $version" ]] ||
    fail "$wrapper: package.json has the versions $(versions_in <"$work/wrapper/package/package.json")"
# It refuses Windows, whose npm could run its sh script only through a sh that
# Windows lacks, and so depends on no Windows package.
members=$(members_of os bin <"$work/wrapper/package/package.json")
[[ $members == '["!win32"]'$'\n''{"velto-mcp":"bin/velto-mcp"}' ]] ||
    fail "$wrapper: package.json's os and bin are"$'\n'"$members"
optional=$(node -e 'const json = JSON.parse(require("fs").readFileSync(0, "utf8"));
                    console.log(Object.keys(json.optionalDependencies).sort().join(" "))' <"$work/wrapper/package/package.json")
[[ $optional == "$(printf '@velto-mcp/%s\n' "${wrapped[@]}" | LC_ALL=C sort | xargs)" ]] ||
    fail "$wrapper: depends on $optional"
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

# The Windows zip and the bundle made again from the same binaries, as another
# machine would make them (another time zone and umask, a later time: zip times
# count in steps of 2 s), must be the same bytes.
sleep 2
zip=velto-mcp-$version-win32-x64.zip
(umask 002 && TZ=XYZ-14 scripts/windows-zip.sh "$version" build/release/bin build/user/velto-mcp.1 "$work/again")
cmp -s "$work/again/$zip" "dist/$zip" || fail "a second zip of the same .exe differs from dist/$zip"
echo "dist/: the Windows zip made again is the same bytes"
if [[ -x scripts/bundle.sh ]]; then
    (umask 002 && TZ=XYZ-14 scripts/bundle.sh "$version" build/release/bin "$work/again" >/dev/null)
    cmp -s "$work/again/velto-mcp-$version.mcpb" "dist/velto-mcp-$version.mcpb" ||
        fail "a second bundle of the same binaries differs from dist/velto-mcp-$version.mcpb"
    echo "dist/: the bundle made again is the same bytes"
fi

tests/npm/run.sh dist build/default/tools/velto-node/velto-node
if [[ -x tests/bundle/run.sh ]]; then
    tests/bundle/run.sh dist build/default/tools/velto-node/velto-node
fi
