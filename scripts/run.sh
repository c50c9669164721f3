#!/usr/bin/env bash
# Set up, build and start the desktop application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [ -x build/release/app/quivane ]; then
  echo "The card rows of the main window are not built yet; checking the road from the application to the engine:" >&2
  exec build/release/app/quivane --bridge-smoke-count 1 "$@"
fi
echo "The engine and its C interface are built (build/release); the desktop application is not part of this build yet."
