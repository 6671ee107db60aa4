#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh
if [ -x build/src/app/velmoracast_desktop ]; then
  exec build/src/app/velmoracast_desktop "$@"
fi
echo "run.sh: built; the application (build/src/app/velmoracast_desktop) is not part of this build yet"
