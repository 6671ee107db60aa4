#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short, bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-20}"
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
for target in json_parse_fuzz record_read_fuzz; do
  corpus="build-fuzz/corpus/${target}"
  mkdir -p "$corpus"
  [ -n "$(ls -A "$corpus")" ] || printf '%s' '{"port":1,"name":"a","flag":true,"items":[[1,2]],"data":[{"x":1.5e-7}],"kind":"dlna"}' >"$corpus/seed"
  echo "fuzz: $target for ${seconds}s"
  "build-fuzz/fuzz/${target}" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -print_final_stats=0 "$corpus" 2>build-fuzz/${target}.log || {
    tail -40 "build-fuzz/${target}.log"
    exit 1
  }
done
