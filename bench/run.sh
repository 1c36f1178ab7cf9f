#!/usr/bin/env bash
# Builds velto-mcp, the stand-in node and the benchmark drivers (Release, in
# build/bench unless BENCH_BUILD_DIR says otherwise), then runs the benchmarks.
#
#   bench/run.sh [--quick] [--baseline PATH] [--only TEXT] [calls] [protocol] [startup] [bodies]
#   BASELINE_REV=HEAD bench/run.sh ...   # also builds that revision and runs it as the baseline
#
# With no section named, all four run. --quick runs fewer repetitions.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BENCH_BUILD_DIR:-build/bench}
jobs=$(nproc)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVELTO_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" -j"$jobs" --target velto-mcp velto-node velto-bench velto-bench-floor velto-bench-escape >/dev/null

baseline=()
if [[ -n ${BASELINE_REV:-} ]]; then
    src="$build_dir/baseline-src"
    rm -rf "$src" && mkdir -p "$src"
    git archive "$BASELINE_REV" | tar -x -C "$src"
    cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release -DVELTO_BUILD_TESTS=OFF >/dev/null
    cmake --build "$src/build" -j"$jobs" --target velto-mcp >/dev/null
    baseline=(--baseline "$src/build/velto-mcp")
    echo "baseline: velto-mcp at $(git rev-parse --short "$BASELINE_REV")"
fi

echo "velto-mcp benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average:$(uptime | sed 's/.*load average://')"
"$build_dir/bench/velto-bench" \
    --mcp "$build_dir/velto-mcp" \
    --node "$build_dir/tools/velto-node/velto-node" \
    --floor "$build_dir/bench/velto-bench-floor" \
    "${baseline[@]}" "$@"
echo
echo "load average after:$(uptime | sed 's/.*load average://')"
