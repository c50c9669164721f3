#!/usr/bin/env bash
# Set up, build and start the desktop application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [ -x build/release/app/quivane ]; then
  exec build/release/app/quivane "$@"
fi
echo "The engine and its C interface are built (build/release); the desktop application is not part of this build yet."
