#!/usr/bin/env bash
# Builds every release file into dist/, which it clears first: for each
# platform an archive that unpacks into a prefix (bin/velto-mcp and its manual
# page; a .zip with bin/velto-mcp.exe for Windows), the npm packages (the
# velto-mcp wrapper and one @velto-mcp/<platform> package each), the MCP bundle
# when scripts/bundle.sh exists, and SHA256SUMS. The binaries are also left in
# build/release/bin/<platform>/velto-mcp (velto-mcp.exe for win32-x64), where
# the bundle takes them from.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/install-windows-tools.sh
scripts/zig-package.sh

version=$(scripts/project-version.sh)
# Archive and bundle times from the last commit, so that the same checkout makes the same files.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

platforms=(linux-x64 linux-arm64 darwin-arm64 darwin-x64 win32-x64)
# The build of each platform: the user build on Linux x86-64, the cross-builds
# that CI checks for the others (scripts/ci-arm64.sh, scripts/ci-macos.sh,
# scripts/ci-windows.sh).
declare -A preset=([linux-x64]=user [linux-arm64]=arm64 [darwin-arm64]=macos-arm64 [darwin-x64]=macos-x64
                   [win32-x64]=windows-x64)
# What each build makes: a Windows program needs its .exe.
declare -A program=([win32-x64]=velto-mcp.exe)
# Stripping the Mach-O binaries would break the ad-hoc signature that the
# zig link gives them: only the Linux ones and the .exe are stripped.
declare -A strip=([linux-x64]=strip [linux-arm64]=aarch64-linux-gnu-strip [win32-x64]=x86_64-w64-mingw32-strip)
# npm's names for each platform's system and processor, and a title.
declare -A npm_os=([linux-x64]=linux [linux-arm64]=linux [darwin-arm64]=darwin [darwin-x64]=darwin [win32-x64]=win32)
declare -A npm_cpu=([linux-x64]=x64 [linux-arm64]=arm64 [darwin-arm64]=arm64 [darwin-x64]=x64 [win32-x64]=x64)
declare -A title=([linux-x64]="Linux on x86-64 (static)" [linux-arm64]="Linux on arm64 (static)"
                  [darwin-arm64]="macOS 13 or newer on arm64" [darwin-x64]="macOS 13 or newer on x86-64"
                  [win32-x64]="Windows on x86-64 (static)")
# The platform package's template: the Windows one names its .exe as its
# command, which npx runs on Windows (the wrapper's sh script cannot run there).
declare -A npm_template=([win32-x64]=packaging/npm/win32-x64/package.json)

release=build/release
# The manual page as CMake fills it in with the version, at the configuration
# of the first build.
manual=build/${preset[linux-x64]}/velto-mcp.1
rm -rf dist "$release"
mkdir -p dist "$release"

program_of() {
    echo "${program[$1]:-velto-mcp}"
}

build() {
    local platform=$1 binary staged
    cmake --preset "${preset[$platform]}" >/dev/null
    cmake --build --preset "${preset[$platform]}" --target velto-mcp -j2
    binary=build/${preset[$platform]}/$(program_of "$platform")
    staged=$release/bin/$platform/$(program_of "$platform")
    mkdir -p "$(dirname "$staged")"
    install -m 755 "$binary" "$staged"
    if [[ $platform == win32-x64 ]]; then  # the bundle's launcher, beside the .exe
        cmake --build --preset "${preset[$platform]}" --target velto-mcp-launch -j2
        install -m 755 "build/${preset[$platform]}/velto-mcp-launch.exe" "$(dirname "$staged")/"
    fi
    if [[ -n ${strip[$platform]:-} ]]; then
        # The .exe's header gets a time stamp from strip: the commit's, not the clock's.
        SOURCE_DATE_EPOCH=$epoch "${strip[$platform]}" "$staged"
    fi
    # A dynamic one would need the C library of the machine it was built on.
    if [[ $platform == linux-* ]] && ! file "$staged" | grep -q 'statically linked'; then
        echo "release: $staged is not linked statically: $(file -b "$staged")" >&2
        exit 1
    fi
}

# $1 laid out as a prefix: bin/velto-mcp (or .exe) and share/man/man1/velto-mcp.1.
lay_out() {
    local platform=$1 root=$2 binary
    binary=$(program_of "$platform")
    install -D -m 755 "$release/bin/$platform/$binary" "$root/bin/$binary"
    install -D -m 644 "$manual" "$root/share/man/man1/velto-mcp.1"
}

archive() {
    local platform=$1 name=velto-mcp-$version-$1
    if [[ $platform == win32-* ]]; then
        SOURCE_DATE_EPOCH=$epoch scripts/windows-zip.sh "$version" "$release/bin" "$manual" dist
        return
    fi
    lay_out "$platform" "$release/archive/$name"
    tar -C "$release/archive" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
        --format=gnu -cf - "$name" | gzip -9 -n >"dist/$name.tar.gz"
}

# Fills a package template with the version and the platform's names.
fill() {
    local template=$1 platform=${2:-}
    local names=(-e "s/@VERSION@/$version/g")
    if [[ -n $platform ]]; then
        names+=(-e "s/@PLATFORM@/$platform/g" -e "s/@OS@/${npm_os[$platform]}/g"
                -e "s/@CPU@/${npm_cpu[$platform]}/g" -e "s/@TITLE@/${title[$platform]}/g")
    fi
    sed "${names[@]}" "$template"
}

npm_pack() {
    (cd "$1" && npm pack --silent --pack-destination "$OLDPWD/dist" >/dev/null)
}

platform_package() {
    local platform=$1 dir=$release/npm/$1
    lay_out "$platform" "$dir"
    fill "${npm_template[$platform]:-packaging/npm/platform/package.json}" "$platform" >"$dir/package.json"
    npm_pack "$dir"
}

wrapper_package() {
    local dir=$release/npm/velto-mcp
    mkdir -p "$dir/bin" "$dir/share/man/man1"
    fill packaging/npm/velto-mcp/package.json >"$dir/package.json"
    fill packaging/npm/velto-mcp/bin/velto-mcp >"$dir/bin/velto-mcp"
    chmod 755 "$dir/bin/velto-mcp"
    install -m 644 "$manual" "$dir/share/man/man1/velto-mcp.1"
    npm_pack "$dir"
}

for platform in "${platforms[@]}"; do
    build "$platform"
done
for platform in "${platforms[@]}"; do
    archive "$platform"
    platform_package "$platform"
done
wrapper_package
if [[ -x scripts/bundle.sh ]]; then
    SOURCE_DATE_EPOCH=$epoch scripts/bundle.sh "$version" "$release/bin" dist
fi

(cd dist && LC_ALL=C sha256sum -- * >"../$release/SHA256SUMS" && mv "../$release/SHA256SUMS" SHA256SUMS)
ls -l dist
