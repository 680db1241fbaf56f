#!/usr/bin/env bash
# Builds the Debian package, installs it into a scratch root and on this
# machine, packs a sample data directory with the installed binary and checks
# that the manual page renders without warnings.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset package
deb=$(ls build/release/kestrum_*.deb | head -n 1)
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n '1,20p'
contents=$(dpkg-deb --contents "$deb")
grep -q '\./usr/bin/kestrum$' <<<"$contents" || { echo "FAIL: no usr/bin/kestrum in the package"; exit 1; }
grep -q '\./usr/share/man/man1/kestrum\.1' <<<"$contents" || { echo "FAIL: no manual page in the package"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
kestrum="$scratch/root/usr/bin/kestrum"
page=$(ls "$scratch"/root/usr/share/man/man1/kestrum.1*)

# The manual page renders without a warning.
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
if [ -n "$warnings" ]; then
  echo "FAIL: the manual page renders with warnings:"; echo "$warnings"; exit 1
fi
MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'pack the data files' || { echo "FAIL: manual page text"; exit 1; }

# The installed binary packs a sample data directory.
cmake --build --preset release --target kestrum-sample >/dev/null
build/release/kestrum-sample "$scratch/data"
"$kestrum" "P$scratch/data/" U D:60 >/dev/null
"$kestrum" "P$scratch/data/" M K >/dev/null
out=$("$kestrum" "P$scratch/data/" F)
[ "$(printf '%s' "$out" | grep -c 'DONE!')" = 3 ] || { echo "FAIL: F job screen: $out"; exit 1; }
"$kestrum" "P$scratch/data/" B >/dev/null
"$kestrum" "P$scratch/data/" D >/dev/null
users=$(head -c 6 "$scratch/data/USER44.DAT" | tr -d '\0')
[ "$users" = 5 ] || { echo "FAIL: expected 5 users after the pack, found '$users'"; exit 1; }
usage=$("$kestrum" | tr -d '\r')
grep -q 'Brax 4.4 File Compressor' <<<"$usage" || { echo "FAIL: usage screen"; exit 1; }

# And it installs with apt like any package.
if [ "$(id -u)" = 0 ]; then
  apt-get install -y -q "./$deb" >/dev/null
  dpkg -s kestrum | grep -q '^Status: install ok installed' || { echo "FAIL: not installed"; exit 1; }
  command -v kestrum >/dev/null || { echo "FAIL: kestrum not on PATH"; exit 1; }
  kestrum | tr -d '\r' | grep -q 'Syntax: KESTRUM  /Options' || { echo "FAIL: installed kestrum"; exit 1; }
  MANWIDTH=80 man kestrum 2>/dev/null | grep -q 'KESTRUM_DRIVE_A' || { echo "FAIL: man kestrum"; exit 1; }
fi
echo "package check: 1 passed, 0 failed"
