#!/usr/bin/env bash
# Runs the tests under a CPU load of twice the cores (stress-ng), then runs each test that failed
# again, under the same load, to show whether it fails every time or now and then. Exits non-zero
# when any test failed, even once: a test that load can fail is a test to mend. Not part of
# ./test.sh. Needs a build and the test environment (displays, buses), so run it through the
# machine's test wrapper or after sourcing scripts/test-env.sh.
#   scripts/stress-tests.sh [ctest arguments...]      e.g. scripts/stress-tests.sh -R '^Rtsp'
# STRESS_WORKERS (default twice the cores) and STRESS_REPEATS (default 3) change the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v stress-ng >/dev/null || { echo "stress-tests: stress-ng is missing (scripts/install-deps.sh)"; exit 1; }
[ -f build/CTestTestfile.cmake ] || { echo "stress-tests: build first"; exit 1; }

cores=$(nproc)
workers=${STRESS_WORKERS:-$((2 * cores))}
repeats=${STRESS_REPEATS:-3}
jobs=$cores
[ "$jobs" -lt 4 ] && jobs=4

# The load runs until this script ends, however it ends.
stress-ng --cpu "$workers" --cpu-load 100 --timeout 12h --quiet &
stress_pid=$!
trap 'kill "$stress_pid" 2>/dev/null || true; wait "$stress_pid" 2>/dev/null || true' EXIT
echo "stress-tests: $workers CPU workers on $cores cores; ctest -j $jobs $*"

start=$SECONDS
status=0
ctest --test-dir build --output-on-failure --schedule-random -j "$jobs" --timeout 300 "$@" ||
  status=$?
echo "stress-tests: the run took $((SECONDS - start)) s"
failed_log=build/Testing/Temporary/LastTestsFailed.log
if [ "$status" -eq 0 ]; then
  echo "stress-tests: no test failed"
  exit 0
fi
if [ ! -s "$failed_log" ]; then
  echo "stress-tests: ctest failed without a failed test (exit $status)"
  exit "$status"
fi

# "12:Suite.Name" lines; each failed test again, alone in ctest but still under the load.
mapfile -t failed < <(cut -d: -f2- "$failed_log")
summary=()
for name in "${failed[@]}"; do
  fails=0
  for _ in $(seq "$repeats"); do
    ctest --test-dir build --output-on-failure --timeout 300 -R "^${name//./\\.}\$" >"build/stress-repeat.log" 2>&1 ||
      { fails=$((fails + 1)); cp build/stress-repeat.log "build/stress-${name//\//_}.log"; }
  done
  summary+=("$name: failed again in $fails of $repeats runs")
done
echo "stress-tests: failed under load:"
printf '  %s\n' "${summary[@]}"
exit 1
