#!/usr/bin/env bash
# The clang-tidy naming and brace check (.clang-tidy) on our C++ files. By default only the files
# changed since the commit in .ci/tidy-base (a whole-tree run was clean there) and the
# uncommitted ones; --all checks every file. Needs build/compile_commands.json.
set -uo pipefail
cd "$(dirname "$0")/.."
tidy=clang-tidy-16
command -v "$tidy" >/dev/null || { echo "check-tidy: $tidy is missing"; exit 1; }
[ -f build/compile_commands.json ] || { echo "check-tidy: build first (build/compile_commands.json)"; exit 1; }

# clang does not know GCC's -fcoroutines; libstdc++ 12 hides <expected> from clang 16 unless it
# is told that concepts are complete (the fuzz build does the same).
mkdir -p build/tidy
sed -e 's/ -fcoroutines//g' build/compile_commands.json >build/tidy/compile_commands.json
# GCC's own headers (libbacktrace's backtrace.h) are not on clang's path.
args=(-p build/tidy --quiet --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts
      --extra-arg=-D__cpp_concepts=202002L --extra-arg=-Wno-unknown-warning-option
      "--extra-arg=-isystem$(gcc -print-file-name=include)"
      "--header-filter=^$PWD/(src|tests)/" --warnings-as-errors='*')

if [ "${1:-}" = "--all" ]; then
  mapfile -t files < <(git ls-files 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp')
else
  base=$(cat .ci/tidy-base 2>/dev/null)
  mapfile -t files < <({ git diff --name-only "$base" -- 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp'
                         git ls-files --others --exclude-standard 'src/*.cpp' 'tests/*.cpp'; } |
                       sort -u | while read -r f; do [ -f "$f" ] && echo "$f"; done)
fi
# Only files the build compiles (the compile database names them).
mapfile -t files < <(for f in "${files[@]}"; do
  grep -q "\"file\": \"$PWD/$f\"" build/tidy/compile_commands.json && echo "$f"; done)
[ "${#files[@]}" -eq 0 ] && { echo "check-tidy: nothing to check"; exit 0; }
echo "check-tidy: ${#files[@]} files"
out=build/tidy/report.txt
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 "$tidy" "${args[@]}" >"$out" 2>/dev/null
status=$?
if [ $status -ne 0 ] || grep -qE '(warning|error):' "$out"; then
  grep -E -A3 '(warning|error):' "$out" | head -80
  exit 1
fi
exit 0
