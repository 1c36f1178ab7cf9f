#!/usr/bin/env bash
# The end-to-end tests that apply to Windows: the Linux build's e2e_tests
# start velto-mcp.exe under wine (VELTO_MCP_WINE, tests/e2e/launch.hpp), with
# the cross-built fake curl.exe (tests/windows/fake_curl.cpp) on its PATH.
# Each test runs as its own process, as ctest runs them, `jobs` at a time.
#
#   scripts/e2e-wine.sh <velto-mcp.exe> <folder of the fake curl.exe> <e2e_tests> [jobs]
# Needs scripts/install-windows-tools.sh; its wine prefix and files are made
# in a temporary directory, removed at the end. E2E_WINE_TEST_TIMEOUT: the
# seconds a test may take (default 120).
set -euo pipefail

exe=$(realpath "$1")
fakebin=$(realpath "$2")
e2e_tests=$(realpath "$3")
jobs=${4:-$(nproc)}
here=$(cd "$(dirname "$0")/.." && pwd)

# The tests that run under wine, by the groups they test.
applies=(
  # The protocol: initialize, tools/list, ping, the replies to defective and unknown requests.
  'Lifecycle.*' 'ToolList.*' 'ToolCall.RepliesThatNeedNoNode' 'Envelope.RepliesToDefectiveAndUnknownRequests'
  # The message loop: lines in order, long lines, invalid UTF-8, end of input, the replies' reader gone.
  'MessageLoop.*'
  # The credentials file, read at start-up.
  'Startup.CredentialsFileOutcomes'
  # Every tool kind against the fake curl, the quoting of hostile values, curl's output,
  # a curl that fails or cannot start, body files made in TMPDIR and removed, credentials
  # on curl's stdin alone (never its argv or environment).
  'Transport.ArgumentListPerToolKind' 'Transport.HostileValuesReachCurlWhole' 'Transport.JsonBodyTravelsAsPrivateFile'
  'Transport.CredentialsReachCurlOnlyOnStdin' 'Transport.CurlOutputSplitsIntoBodyAndStatus'
  'Transport.CurlsStandardErrorIsNeitherItsAnswerNorTheClients'
  'Transport.CurlThatFailsMeansTheNodeIsUnreachable' 'Transport.CurlThatCannotStart'
  'Transport.CurlIsLookedForInEveryDirectoryOfPath'
  'Transport.NoBodyFileOrChildOutlivesTheCall' 'Secrets.*'
  # A file or a symbolic link where the next body file would go: skipped, never opened or followed.
  'Transport.StaleBodyFileIsSkippedAndLeftAlone' 'Transport.SymbolicLinkAtTheBodyFileNameIsSkippedNotFollowed'
  # Cancellation, and input that arrives while a call runs.
  'Cancellation.StopsTheNamedCallAtOnceAndChangesNothingElse' 'Cancellation.TheNextCallReachesCurlAndBringsBackTheAnswer'
  # Faults around a call: a curl that does not read its configuration, the client gone,
  # velto-mcp killed by SIGKILL (curl must not outlive it).
  'Faults.CurlGoneBeforeItsConfigIsWritten' 'Faults.ClientClosedStdoutAfterAToolCall'
  'Faults.KilledDuringACallLeavesOnlyWhatTheReadmeSays'
  # A large body call's arguments, held once.
  'Limits.ABodyCallHoldsItsArgumentsOnce'
)
# Left out, and why:
# - Node.*, Faults.NodeAnswersThatBreakOff (and the Signals tests, which call the stand-in node too):
#   they need the real curl reaching the stand-in node, and a Linux curl started from a Windows
#   program gets no connected pipes; neither Debian nor npm has a Windows curl.exe. The soak test
#   (soak_tests, a program of its own) is not run either.
# - Envelope.NotificationsAreNeitherAnsweredNorRun, Transport.CurlThatRefusesItsConfigIsNotWaitedFor:
#   their curl is a shell script, which a Windows program cannot start.
# - Signals.*, Faults.CurlKilledMidResponse, Transport.CurlStartsWithDefaultSigpipeAndNothingBlocked:
#   POSIX signals, dispositions and masks; a Linux signal that kills a wine process is not
#   Windows' TerminateProcess, and velto-mcp sees no sign of a kill in curl.exe's exit.
#   tests/windows/smoke.sh checks the end of the parent and the replies' reader gone.
# - Transport.CurlInheritsOnlyTheStandardStreams, Transport.CurlInheritsNoDescriptorOfTheClient:
#   the descriptors of /proc/self/fd; the Windows fake cannot list its handles, so they would
#   pass without looking.
# - Startup.CommandLineOutcomes, Startup.VersionOutcomes: non-UTF-8 arguments, which wine turns
#   into valid UTF-16; smoke.sh starts the .exe with a lone surrogate instead.
# - Transport.BodyFileGoesToTheTemporaryDirectory, Transport.MissingTemporaryDirectoryStopsBeforeCurl,
#   Faults.TemporaryDirectoryFault.*: TMPDIR unset, empty, missing, read-only or full; wine keeps
#   its server's socket in TMPDIR and cannot start without a usable one, and with TMPDIR unset
#   the body file goes to GetTempPathW's folder, which the test cannot name.
# - Cancellation.ABodyFileRemovedOnCancellationIsNotRemovedAgain: a child of curl that holds its
#   output open, which the Windows fake does not start.
# - Faults.UnreadableStdin, Faults.StartedWithStdoutClosed: streams set up by /bin/sh for a
#   POSIX program.
# - Limits.* but the one above, MemorySweep, Platform.*: ulimit -v, /proc's memory figures and
#   pipe sizes; Windows has no limit on the address space.

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# The tests' own temporary folders, and wine's server's folder; and the fake
# curl.exe in a folder whose name has a space, as C:\Program Files has.
export TMPDIR="$work/temporary files"
mkdir -p "$TMPDIR" "$work/logs" "$work/fake curl"
cp "$fakebin/curl.exe" "$work/fake curl/"
fakebin="$work/fake curl"
wineserver=/usr/lib/wine/wineserver
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
"$wineserver" -p 2>/dev/null || true  # kept warm for the runs below
/usr/lib/wine/wine64 cmd /c exit 0 >/dev/null 2>&1 || true  # makes the prefix

export VELTO_MCP=$exe VELTO_MCP_WINE=/usr/lib/wine/wine64 FAKE_CURL_BIN_DIR=$fakebin
export VELTO_GOLDEN_DIR=$here/tests/e2e/golden
filter=$(IFS=:; echo "${applies[*]}")
mapfile -t tests < <("$e2e_tests" --gtest_list_tests --gtest_filter="$filter" |
  awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
((${#tests[@]} > 0)) || { echo "no test matches"; exit 1; }

start=$(date +%s.%N)
run_one() {  # a test's full name: "ok" or "FAIL" and its name, its log kept on failure
  local log=$work/logs/${1//\//_}.log
  if timeout "${E2E_WINE_TEST_TIMEOUT:-120}" "$e2e_tests" --gtest_filter="$1" >"$log" 2>&1; then echo "ok   $1"; else echo "FAIL $1"; fi
}
export -f run_one
export work e2e_tests
printf '%s\n' "${tests[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {} | tee "$work/summary"
failed=$(grep -c '^FAIL' "$work/summary" || true)
for name in $(sed -n 's/^FAIL //p' "$work/summary"); do
  echo "--- $name"
  grep -v '^\[ *\(RUN\|OK\) ' "$work/logs/${name//\//_}.log" | head -n 60
done
printf '%d end-to-end tests under wine, %d failed, in %.1f s\n' "${#tests[@]}" "$failed" \
  "$(echo "$(date +%s.%N) - $start" | bc)"
((failed == 0))
