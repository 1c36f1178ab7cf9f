#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer, then runs each one for a
# bounded time (seconds, default 60) from its committed seeds. Fails on the
# first crash, leak, timeout or broken property.
#   fuzz/run.sh [seconds] [target...]     (targets: the NAME of each fuzz/NAME_fuzz.cpp)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
    for source in fuzz/*_fuzz.cpp; do
        name=${source##*/}
        targets+=("${name%_fuzz.cpp}")
    done
fi
build=${VELTO_FUZZ_BUILD:-build/fuzz}
work=fuzz/corpus-run   # grows while fuzzing; not committed

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++-14}" >/dev/null
cmake --build "$build" -j"${FUZZ_BUILD_JOBS:-2}" --target "${targets[@]/#/fuzz_}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for t in "${targets[@]}"; do
    mkdir -p "$work/$t" "$build/artifacts/$t"
    # The first corpus directory receives new inputs; the committed seeds are only read.
    inputs=("$work/$t")
    [[ -d fuzz/corpus/$t ]] && inputs+=("fuzz/corpus/$t")
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="$build/artifacts/$t/")
    [[ -f fuzz/dict/$t.dict ]] && options+=(-dict="fuzz/dict/$t.dict")
    # Bodies past the largest reply piece (4 KB here), so replies are made in many pieces and on the second thread.
    [[ $t == node_reply ]] && options+=(-max_len=32768)
    echo "fuzz: $t for ${seconds}s"
    # shellcheck disable=SC2086  # FUZZ_FLAGS holds several flags
    TMPDIR="$scratch" "$build/fuzz_$t" "${inputs[@]}" "${options[@]}" ${FUZZ_FLAGS:-}
done
echo "fuzz: no crash in ${#targets[@]} target(s)"
