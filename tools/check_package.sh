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
grep -q '\./usr/bin/kestrum-check$' <<<"$contents" || { echo "FAIL: no usr/bin/kestrum-check in the package"; exit 1; }
grep -q '\./usr/share/man/man1/kestrum-check\.1' <<<"$contents" || { echo "FAIL: no kestrum-check page"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
kestrum="$scratch/root/usr/bin/kestrum"
check="$scratch/root/usr/bin/kestrum-check"
page=$(ls "$scratch"/root/usr/share/man/man1/kestrum.1*)
checkPage=$(ls "$scratch"/root/usr/share/man/man1/kestrum-check.1*)

# The manual pages render without a warning.
for p in "$page" "$checkPage"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$p" 2>&1 >/dev/null || true)
  if [ -n "$warnings" ]; then
    echo "FAIL: $p renders with warnings:"; echo "$warnings"; exit 1
  fi
done
MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'pack the data files' || { echo "FAIL: manual page text"; exit 1; }
MANWIDTH=80 man -l "$checkPage" 2>/dev/null | grep -q 'without doing it' || { echo "FAIL: kestrum-check page text"; exit 1; }

# The installed binary packs a sample data directory.
cmake --build --preset release --target kestrum-sample >/dev/null
build/release/kestrum-sample "$scratch/data"
# The installed check changes nothing and predicts a pack that goes through.
before=$(cd "$scratch/data" && cksum ./* | sort)
"$check" "P$scratch/data/" U D:60 | grep -q 'the pack would end normally' || { echo "FAIL: kestrum-check U"; exit 1; }
"$check" "P$scratch/data/" >/dev/null || { echo "FAIL: kestrum-check without a job"; exit 1; }
[ "$(cd "$scratch/data" && cksum ./* | sort)" = "$before" ] || { echo "FAIL: kestrum-check changed the data"; exit 1; }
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
  command -v kestrum-check >/dev/null || { echo "FAIL: kestrum-check not on PATH"; exit 1; }
  MANWIDTH=80 man kestrum-check 2>/dev/null | grep -q 'dry run' || { echo "FAIL: man kestrum-check"; exit 1; }
fi
echo "package check: 1 passed, 0 failed"
