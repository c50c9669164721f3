#!/usr/bin/env bash
# Formats the C and C++ sources with the root .clang-format, in place:
#   scripts/format.sh            every .c, .h, .cpp and .hpp below app/, core/, bridge/, tests/ and bench/
#   scripts/format.sh FILE...    only the files named
#   scripts/format.sh --check    changes nothing; lists the files that are not formatted and fails if there are any
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(find app core bridge tests bench -type f \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \) | sort)
fi

if [ "$check" -eq 1 ]; then
  # One clang-format for every file: it names each file it would change in its diagnostics.
  unformatted=$(clang-format --style=file --dry-run "${files[@]}" 2>&1 |
    sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*$/\1/p' | sort -u)
  if [ -n "$unformatted" ]; then
    echo "$unformatted"
    exit 1
  fi
  exit 0
fi

clang-format --style=file -i "${files[@]}"
