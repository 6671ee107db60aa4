#!/usr/bin/env bash
# The clang-tidy naming and brace check (.clang-tidy) on our C++ files. By default the files
# changed since the commit in .ci/tidy-base (a whole-tree run was clean there), the uncommitted
# ones, and every file that includes a changed header (from the build's dependency records);
# --all checks every file. Files that passed before with the same text, includes and flags are
# skipped: the passes are kept in the user's cache. Needs a build (build/compile_commands.json).
set -uo pipefail
cd "$(dirname "$0")/.."
tidy=clang-tidy-16
command -v "$tidy" >/dev/null || { echo "check-tidy: $tidy is missing"; exit 1; }
[ -f build/compile_commands.json ] || { echo "check-tidy: build first (build/compile_commands.json)"; exit 1; }

# clang does not know GCC's -fcoroutines; libstdc++ 12 hides <expected> from clang 16 unless it
# is told that concepts are complete (the fuzz build does the same).
work=build/tidy
mkdir -p "$work"
sed -e 's/ -fcoroutines//g' build/compile_commands.json >"$work/compile_commands.json"
# GCC's own headers (libbacktrace's backtrace.h) are not on clang's path.
args=(-p "$work" --quiet --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts
      --extra-arg=-D__cpp_concepts=202002L --extra-arg=-Wno-unknown-warning-option
      "--extra-arg=-isystem$(gcc -print-file-name=include)"
      "--header-filter=^$PWD/(src|tests)/" --warnings-as-errors='*')

# Each object's first dependency is its source; the rest are what it includes. Paths relative
# to the repository; system headers are left out.
ninja -C build -t deps 2>/dev/null | awk '
  /^[^ ].*: #deps/ { src = ""; next }
  /^    / { sub(/^ +/, ""); if ($0 !~ /^\.\.\//) next; sub(/^\.\.\//, "")
            if (src == "") { src = $0 } else { print src "\t" $0 } }' |
  sort -u >"$work/deps.tsv"

if [ "${1:-}" = "--all" ]; then
  mapfile -t files < <(git ls-files 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp')
else
  base=$(cat .ci/tidy-base 2>/dev/null)
  { git diff --name-only "$base" -- src tests bench
    git ls-files --others --exclude-standard src tests bench; } | sort -u >"$work/changed.txt"
  mapfile -t files < <({ grep -E '\.cpp$' "$work/changed.txt"
                         awk -F'\t' 'NR == FNR { changed[$0] = 1; next }
                                     ($2 in changed) { print $1 }' "$work/changed.txt" "$work/deps.tsv"; } |
                       sort -u | while read -r f; do [ -f "$f" ] && echo "$f"; done)
fi
# Only files the build compiles (the compile database names them).
mapfile -t files < <(for f in "${files[@]}"; do
  grep -q "\"file\": \"$PWD/$f\"" "$work/compile_commands.json" && echo "$f"; done)
[ "${#files[@]}" -eq 0 ] && { echo "check-tidy: nothing to check"; exit 0; }

# A pass is keyed by the tool, its options, the file, everything it includes and its command,
# with the checkout's own path left out so that passes carry over to another clone.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/velmoracast-tidy
mkdir -p "$cache"
common=$({ "$tidy" --version; printf '%s\n' "${args[@]}"; cat .clang-tidy; } |
         sed "s|$PWD||g" | sha256sum | cut -c1-64)
key_of() {
  local f=$1
  { echo "$common"; echo "$f"
    grep -A1 "\"command\": .*$PWD/$f\"" "$work/compile_commands.json" | head -1 | sed "s|$PWD||g"
    cat "$f"
    awk -F'\t' -v s="$f" '$1 == s { print $2 }' "$work/deps.tsv" | while read -r d; do
      [ -f "$d" ] && { echo "$d"; cat "$d"; }; done; } | sha256sum | cut -c1-64
}
todo=()
declare -A keys
for f in "${files[@]}"; do
  k=$(key_of "$f")
  keys[$f]=$k
  [ -e "$cache/$k" ] || todo+=("$f")
done
echo "check-tidy: ${#files[@]} files, ${#todo[@]} not checked before"
[ "${#todo[@]}" -eq 0 ] && exit 0

rm -rf "$work/out" && mkdir -p "$work/out"
export tidy work
printf '%s\n' "${todo[@]}" | xargs -P "$(nproc)" -I{} sh -c \
  'out="$work/out/$(echo "$1" | tr / _).txt"; "$tidy" "$@" >"$out" 2>/dev/null; echo $? >>"$out.rc"' \
  _ {} "${args[@]}"
failed=0
for f in "${todo[@]}"; do
  out="$work/out/$(echo "$f" | tr / _).txt"
  if [ "$(cat "$out.rc" 2>/dev/null)" = 0 ] && ! grep -qE '(warning|error):' "$out"; then
    touch "$cache/${keys[$f]}"
  else
    failed=1
    grep -E -A3 '(warning|error):' "$out" | head -40
    grep -qE '(warning|error):' "$out" || echo "check-tidy: $f: $tidy failed"
  fi
done
exit $failed
