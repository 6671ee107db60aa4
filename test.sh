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

# Most tests wait on sockets, timers and child programs rather than compute: on a machine with
# fewer than four cores four still run at once.
jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4
ctest --test-dir build --output-on-failure --schedule-random -j "$jobs" --timeout 300

if [ -x scripts/fuzz.sh ]; then
  phase fuzz
  scripts/fuzz.sh
fi

if [ -f web/package.json ]; then
  phase web
  (cd web && npm run --silent check)
fi
echo "== ${phase_name} took $((SECONDS - phase_start)) s"
echo "== all tests passed in $SECONDS s"
