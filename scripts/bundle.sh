#!/usr/bin/env bash
# The MCP bundle: bundle.sh <version> <bin-dir> <out-dir> makes <out-dir>/velto-mcp-<version>.mcpb
# from <bin-dir>/<platform>/velto-mcp (linux-x64, linux-arm64, darwin-arm64, darwin-x64) and
# <bin-dir>/win32-x64/velto-mcp.exe with its launcher, velto-mcp-launch.exe.
#
# The bundle's host picks a command by operating system alone, so the two macOS
# binaries become one universal binary and packaging/mcpb/launch.sh chooses
# between the two Linux ones by processor. On Windows the host starts the
# launcher (packaging/mcpb/launch_windows.cpp) directly, which needs no shell.
set -euo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: $0 <version> <bin-dir> <out-dir>" >&2
    exit 2
fi
version=$1
root=$(realpath "$(dirname "$0")/..")
# The version of the bundle is the program's: a mismatch is a release built from the wrong tree.
cmake_version=$("$root/scripts/project-version.sh")
if [[ $version != "$cmake_version" ]]; then
    echo "bundle.sh: version $version is not the CMake project version $cmake_version" >&2
    exit 2
fi
bin_dir=$(realpath "$2")
# Entry times from the last commit, so that the same checkout makes the same bundle.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
mkdir -p "$3"
out_dir=$(realpath "$3")

windows=(win32-x64/velto-mcp.exe win32-x64/velto-mcp-launch.exe)
for file in {linux-x64,linux-arm64,darwin-arm64,darwin-x64}/velto-mcp "${windows[@]}"; do
    if [[ ! -f $bin_dir/$file ]]; then
        echo "bundle.sh: $bin_dir/$file is missing" >&2
        exit 1
    fi
done

"$root/scripts/mcpb-package.sh"
mcpb=$root/tools/mcpb/node_modules/.bin/mcpb

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
server=$stage/server
mkdir -p "$server/linux-x64" "$server/linux-arm64" "$server/darwin" "$server/win32"

sed "s/@VERSION@/$version/g" "$root/packaging/mcpb/manifest.json.in" >"$stage/manifest.json"
sed "s/@VERSION@/$version/g" "$root/packaging/mcpb/launch.sh" >"$server/launch.sh"
install -m 755 "$bin_dir/linux-x64/velto-mcp" "$server/linux-x64/velto-mcp"
install -m 755 "$bin_dir/linux-arm64/velto-mcp" "$server/linux-arm64/velto-mcp"
llvm-lipo-16 -create "$bin_dir/darwin-arm64/velto-mcp" "$bin_dir/darwin-x64/velto-mcp" \
    -output "$server/darwin/velto-mcp"
for file in "${windows[@]}"; do
    install -m 755 "$bin_dir/$file" "$server/win32/"
done
chmod 755 "$server/launch.sh" "$server/darwin/velto-mcp"
# The packer keeps each file's permissions: none may come from the umask.
chmod 644 "$stage/manifest.json"

# Packed from inside the folder so that the packer lists the bundle's own paths.
# It lists them in name order and stamps them with its clock, which reads the
# commit's time here, in UTC, as zip times are local times.
cd "$stage"
"$mcpb" validate manifest.json
SOURCE_DATE_EPOCH=$epoch TZ=UTC node --import "$root/scripts/fixed-clock.mjs" "$mcpb" \
    pack . "$out_dir/velto-mcp-$version.mcpb"
