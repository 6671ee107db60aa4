#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each: briefly by default (FUZZ_SECONDS each),
# or for 10 million executions each with --long (by hand; prints the figures of each run).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-15}"
long=0
[ "${1:-}" = "--long" ] && long=1
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_FUZZ=ON -DVELMORA_WERROR=ON >/dev/null
fi
if ! cmake --build build-fuzz >build-fuzz/build.log 2>&1; then
  grep -E -A3 'error' build-fuzz/build.log | head -40
  echo "fuzz: the fuzz targets do not build (build-fuzz/build.log)"
  exit 1
fi
mkdir -p build-fuzz/corpus
# Runs one target; its exit status is kept in build-fuzz/<target>.rc.
run_one() {
  local target=$1 corpus="build-fuzz/corpus/$1" limits start rc=0
  if [ "$long" = 1 ]; then
    limits=(-runs=10000000 -print_final_stats=1)
  else
    limits=(-max_total_time="$seconds" -print_final_stats=0)
  fi
  start=$(date +%s)
  "build-fuzz/fuzz/${target}" "${limits[@]}" -max_len=4096 -timeout=10 "$corpus" \
    2>"build-fuzz/${target}.log" || rc=$?
  echo "$rc" >"build-fuzz/${target}.rc"
  if [ "$long" = 1 ]; then
    echo "fuzz: $target took $(($(date +%s) - start))s"
    grep -E '^(stat::|#[0-9]+.*DONE)' "build-fuzz/${target}.log" || true
  fi
}
# The brief runs go side by side, one per core: each target still gets its full time. The long
# runs go one after another so that their figures stay comparable.
parallel=$(nproc)
[ "$long" = 1 ] && parallel=1
targets=()
for source in fuzz/*_fuzz.cpp; do
  target="$(basename "$source" .cpp)"
  targets+=("$target")
  corpus="build-fuzz/corpus/${target}"
  mkdir -p "$corpus"
  # The seeds are kept in the tree; what a run finds stays in the build's own corpus.
  [ -d "fuzz/seeds/${target}" ] && cp -n "fuzz/seeds/${target}"/* "$corpus"/ 2>/dev/null || true
  rm -f "build-fuzz/${target}.rc"
  if [ "$long" = 1 ]; then
    echo "fuzz: $target for 10000000 executions"
  else
    echo "fuzz: $target for ${seconds}s"
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_one "$target" &
done
wait
for target in "${targets[@]}"; do
  if [ "$(cat "build-fuzz/${target}.rc" 2>/dev/null)" != 0 ]; then
    echo "fuzz: $target failed"
    tail -40 "build-fuzz/${target}.log"
    exit 1
  fi
done
