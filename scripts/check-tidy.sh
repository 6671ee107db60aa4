#!/usr/bin/env bash
# The clang-tidy naming and brace check (.clang-tidy) on our C++ files. Needs a build
# (build/compile_commands.json and the build's dependency records).
#   scripts/check-tidy.sh          the units changed since .ci/tidy-base and the uncommitted ones,
#                                  and for each changed header one unit that includes it
#   scripts/check-tidy.sh --all    every unit (to move .ci/tidy-base to a clean tree)
# A pass is kept per unit, keyed by its text, the text of every header of ours it includes and
# its command, in the user's cache (shared by every clone on the machine), so a unit is checked
# again only when one of those changed. The base is still needed: a whole-tree pass costs about
# ten CPU-minutes, which a fresh clone with an empty cache must not spend.
set -uo pipefail
cd "$(dirname "$0")/.."
tidy=clang-tidy-16
command -v "$tidy" >/dev/null || { echo "check-tidy: $tidy is missing"; exit 1; }
[ -f build/compile_commands.json ] || { echo "check-tidy: build first (build/compile_commands.json)"; exit 1; }
mkdir -p build/tidy
ninja -C build -t deps >build/tidy/deps.txt 2>/dev/null
exec python3 scripts/tidy_units.py "$tidy" "${XDG_CACHE_HOME:-$HOME/.cache}/velmoracast-tidy" "$@"
