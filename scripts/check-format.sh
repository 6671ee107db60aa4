#!/usr/bin/env bash
# Fails with the diff printed when any of our C++ files is not clang-formatted.
set -uo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'tools/*.cpp' 'tools/*.h' \
  'fuzz/*.cpp' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
[ "${#files[@]}" -eq 0 ] && exit 0
# One clang-format run checks a batch of files, a batch per core at once; only a batch that
# fails is looked at file by file.
check_batch() {
  clang-format --dry-run -Werror "$@" >/dev/null 2>&1 && return 0
  for f; do clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"; done
}
export -f check_batch
mapfile -t unformatted < <(printf '%s\0' "${files[@]}" |
                           xargs -0 -n 40 -P "$(nproc)" bash -c 'check_batch "$@"' _ | sort)
status=0
for f in "${unformatted[@]}"; do
  echo "not formatted: $f"
  diff -u "$f" <(clang-format "$f") | head -40
  status=1
done
exit $status
