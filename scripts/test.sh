#!/usr/bin/env bash
# Set up, build and run every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
# A test that fails and then passes when run again is reported as a pass on its second run (a few end-to-end
# tests over the real device watch are timing-sensitive on a loaded machine); one that fails twice fails the run.
ctest --preset release --repeat until-pass:2
