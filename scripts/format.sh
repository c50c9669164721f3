#!/usr/bin/env bash
# Formats the desktop application and its tests with the root .clang-format, in place:
#   scripts/format.sh            every .cpp and .hpp below app/ and tests/app/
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
  mapfile -t files < <(find app tests/app -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort)
fi

if [ "$check" -eq 1 ]; then
  unformatted=0
  for f in "${files[@]}"; do
    if ! clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
      echo "$f"
      unformatted=1
    fi
  done
  exit "$unformatted"
fi

clang-format --style=file -i "${files[@]}"
