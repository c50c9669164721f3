#!/usr/bin/env bash
# Every C and C++ source of the tree is formatted with the root .clang-format; the failure lists the files that are not.
#   bash tests/scripts/format_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
if ! unformatted=$(bash scripts/format.sh --check); then
  echo "FAILED: not formatted with the root .clang-format (scripts/format.sh FILE... formats them):"
  echo "$unformatted"
  exit 1
fi
