#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

echo "== format"
scripts/check-format.sh

echo "== build"
scripts/build.sh

echo "== tidy"
scripts/check-tidy.sh

echo "== tests"
# Displays, buses and sound servers the tests need are started here and stopped on exit.
source scripts/test-env.sh
start_test_env
trap stop_test_env EXIT

ctest --test-dir build --output-on-failure --schedule-random -j "$(nproc)" --timeout 300

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz"
  scripts/fuzz.sh
fi

if [ -f web/package.json ]; then
  echo "== web"
  (cd web && npm run --silent check)
fi
echo "== all tests passed"
