#!/usr/bin/env bash
# scripts/setup.sh on a machine that has every package asks dpkg and returns, calling no package manager (the ones
# on PATH here fail); with one package missing it installs that one and no other.
#   bash tests/scripts/setup_test.sh SOURCE_DIR
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/present" "$work/missing"

fail() {
  echo "FAILED: $*"
  for f in "$work/calls" "$work/out"; do
    if [ -e "$f" ]; then echo "--- $(basename "$f"):"; cat "$f"; fi
  done
  exit 1
}

# Every package manager setup.sh could reach logs its call; here they fail.
for tool in apt-get apt aptitude dpkg sudo; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit 1\n' "$tool" "$work" > "$work/present/$tool"
  chmod +x "$work/present/$tool"
done

PATH="$work/present:$PATH" bash "$root/scripts/setup.sh" > "$work/out" 2>&1 ||
  fail "setup.sh exited with an error though every package is present (run it once without this test's PATH)"
[ ! -e "$work/calls" ] || fail "setup.sh called the package manager though every package is present"
[ ! -s "$work/out" ] || fail "setup.sh printed something though it had nothing to install"

# One package reported missing: apt-get (through sudo when not root) is asked for exactly that one.
cat > "$work/missing/dpkg-query" <<'SH'
#!/bin/sh
for last; do :; done
[ "$last" = fonts-inter ] && exit 1
exec /usr/bin/dpkg-query "$@"
SH
printf '#!/bin/sh\necho "apt-get $*" >> "%s/calls"\n' "$work" > "$work/missing/apt-get"
printf '#!/bin/sh\nexec "$@"\n' > "$work/missing/sudo"
chmod +x "$work/missing/dpkg-query" "$work/missing/apt-get" "$work/missing/sudo"
PATH="$work/missing:$PATH" bash "$root/scripts/setup.sh" > "$work/out" 2>&1 || fail "setup.sh failed installing one package"
expected="apt-get update -qq
apt-get install -y -qq --no-install-recommends fonts-inter"
[ "$(cat "$work/calls")" = "$expected" ] || fail "setup.sh did not install exactly the missing package"
echo "setup.sh: no package manager with everything present; only the missing package otherwise"
