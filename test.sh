#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
# Each phase's wall time is printed when the next one starts, to show where a run spends it.
phase_name=install
phase_start=$SECONDS
phase() {
  echo "== ${phase_name} took $((SECONDS - phase_start)) s"
  phase_name=$1
  phase_start=$SECONDS
  echo "== $1"
}
scripts/install-deps.sh

phase format
scripts/check-format.sh

phase build
scripts/build.sh

phase tidy
scripts/check-tidy.sh

phase tests
# Displays, buses and sound servers the tests need are started here and stopped on exit.
source scripts/test-env.sh
start_test_env
trap stop_test_env EXIT

# The fuzzers and the page's checks that keep no time (types, lint, format, unit tests) run
# beside ctest at the lowest priority: most tests wait on sockets, timers and child programs, and
# the idle cores do this work meanwhile, while a test that needs a core still gets it first. The
# page's browser tests keep time, so they run after ctest, alone.
side=$(mktemp -d)
side_run() {
  local name=$1
  shift
  local start=$SECONDS status=0
  nice -n 19 "$@" >"$side/$name.log" 2>&1 || status=$?
  echo "$status $((SECONDS - start))" >"$side/$name.rc"
}
side_names=()
side_pids=()
if [ -x scripts/fuzz.sh ]; then
  side_run fuzz scripts/fuzz.sh &
  side_names+=(fuzz)
  side_pids+=($!)
fi
if [ -f web/package.json ]; then
  side_run web-static bash -c 'cd web && npm run --silent check:static' &
  side_names+=(web-static)
  side_pids+=($!)
fi

# Most tests wait on sockets, timers and child programs rather than compute: on a machine with
# fewer than four cores four still run at once.
jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4
tests_status=0
ctest_start=$SECONDS
scripts/order_tests.py build
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 || tests_status=$?
echo "== ctest took $((SECONDS - ctest_start)) s"
# Only these: the test environment's display and sound server are background jobs too.
[ "${#side_pids[@]}" -eq 0 ] || wait "${side_pids[@]}"
side_status=0
for name in "${side_names[@]}"; do
  status=1 seconds=0
  [ -f "$side/$name.rc" ] && read -r status seconds <"$side/$name.rc"
  echo "== ${name} (beside the tests)"
  cat "$side/$name.log"
  echo "== ${name} took ${seconds} s"
  [ "$status" -eq 0 ] || { echo "== ${name} failed (exit $status)"; side_status=$status; }
done
rm -rf "$side"
# Last, so that the end of the output, which a CI report may keep alone, says why.
[ "$tests_status" -eq 0 ] || { scripts/failed_tests_output.py build; exit "$tests_status"; }
[ "$side_status" -eq 0 ] || exit "$side_status"

if [ -f web/package.json ]; then
  phase web-browser
  (cd web && npm run --silent check:browser)
fi
echo "== ${phase_name} took $((SECONDS - phase_start)) s"
echo "== all tests passed in $SECONDS s"
