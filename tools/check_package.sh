#!/usr/bin/env bash
# Builds the Debian package, checks its contents and runs lintian on it (no
# error but the maintainer's address, which a packager sets with
# -DKESTRUM_MAINTAINER), installs it into a scratch root and on this machine,
# packs a sample data directory with the installed binaries, checks that the
# manual pages render without warnings, and follows the README's quick start:
# the nightly script installed as it says and run under cron's environment
# (env -i, cron's PATH), the crontab's line run with the PATH it sets (the
# board's account standing in as nobody, systemctl stood in for), the
# systemd units verified. Then the release build installed under a prefix of
# its own as cmake --install puts it (the quick start's paths under
# /usr/local).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset package
deb=$(ls build/release/kestrum_*.deb | head -n 1)
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n '1,20p'
contents=$(dpkg-deb --contents "$deb")
doc=./usr/share/doc/kestrum
for file in ./usr/bin/kestrum ./usr/bin/kestrum-check ./usr/bin/kestrum-sample \
            ./usr/share/man/man1/kestrum.1.gz ./usr/share/man/man1/kestrum-check.1.gz \
            ./usr/share/man/man1/kestrum-sample.1.gz \
            $doc/README.md $doc/json-report.md $doc/copyright $doc/changelog.gz \
            $doc/examples/kestrum-nightly $doc/examples/kestrum-nightly.service \
            $doc/examples/kestrum-nightly.timer $doc/examples/kestrum.crontab $doc/examples/kestrum.logrotate \
            ./usr/share/bash-completion/completions/kestrum ./usr/share/bash-completion/completions/kestrum-check; do
  grep -q " ${file//./\\.}\$" <<<"$contents" || { echo "FAIL: no $file in the package"; exit 1; }
done

# The licence, as the README gives it.
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - $doc/copyright | grep -q 'Copyright (c) 2026 the KESTRUM developers' \
  || { echo "FAIL: the package's copyright file carries no licence"; exit 1; }

# lintian: no error and no warning but the maintainer's address, which the
# packager sets (the default is a placeholder on localhost).
command -v lintian >/dev/null || { echo "FAIL: lintian is not installed (apt-get install lintian)"; exit 1; }
if ! findings=$(lintian --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog "$deb" 2>&1) ||
   grep -q '^[EW]:' <<<"$findings"; then
  echo "FAIL: lintian:"; echo "$findings"; exit 1
fi
echo "lintian: no error or warning but the maintainer's address"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
kestrum="$scratch/root/usr/bin/kestrum"
check="$scratch/root/usr/bin/kestrum-check"
page=$(ls "$scratch"/root/usr/share/man/man1/kestrum.1*)
checkPage=$(ls "$scratch"/root/usr/share/man/man1/kestrum-check.1*)
samplePage=$(ls "$scratch"/root/usr/share/man/man1/kestrum-sample.1*)

# The manual pages render without a warning.
for p in "$page" "$checkPage" "$samplePage"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$p" 2>&1 >/dev/null || true)
  if [ -n "$warnings" ]; then
    echo "FAIL: $p renders with warnings:"; echo "$warnings"; exit 1
  fi
done
MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'pack the data files' || { echo "FAIL: manual page text"; exit 1; }
MANWIDTH=80 man -l "$checkPage" 2>/dev/null | grep -q 'without doing it' || { echo "FAIL: kestrum-check page text"; exit 1; }

# The installed sample maker writes a sample, and leaves a data directory alone.
"$scratch/root/usr/bin/kestrum-sample" "$scratch/data"
if "$scratch/root/usr/bin/kestrum-sample" "$scratch/data" 2>/dev/null; then
  echo "FAIL: kestrum-sample wrote over a data directory"; exit 1
fi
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
  command -v kestrum-sample >/dev/null || { echo "FAIL: kestrum-sample not on PATH"; exit 1; }

  # The README's quick start, as written: the nightly script put in place,
  # then run as cron runs it (no environment but cron's PATH) on a fresh
  # sample: every job goes through and nothing is printed, so cron mails
  # nothing.
  examples=/usr/share/doc/kestrum/examples
  install -m 0755 "$examples/kestrum-nightly" /usr/local/bin/kestrum-nightly
  kestrum-sample "$scratch/nightly"
  said=$(env -i PATH=/usr/bin:/bin /usr/local/bin/kestrum-nightly "$scratch/nightly/" 2>&1) \
    || { echo "FAIL: the nightly script under cron's environment: $said"; exit 1; }
  [ -z "$said" ] || { echo "FAIL: the nightly script printed: $said"; exit 1; }
  [ "$(head -c 6 "$scratch/nightly/USER44.DAT" | tr -d '\0')" = 5 ] || { echo "FAIL: the nightly pack of U"; exit 1; }
  # The crontab's line as cron runs it: nothing but the PATH the file sets,
  # runuser as it is, the board's account nobody, systemctl stood in for (the
  # board is no unit here), a sample owned by that account.
  cronPath=$(sed -n 's/^PATH=//p' "$examples/kestrum.crontab")
  cronLine=$(grep -E '^[0-9*]' "$examples/kestrum.crontab" | cut -d' ' -f7-)
  mkdir -p "$scratch/stand-in"
  printf '#!/bin/sh\necho "systemctl $*" >> %s/systemctl-calls\n' "$scratch" > "$scratch/stand-in/systemctl"
  chmod 0755 "$scratch" "$scratch/stand-in" "$scratch/stand-in/systemctl"
  kestrum-sample "$scratch/board" >/dev/null
  chown -R nobody:nogroup "$scratch/board"
  cronLine=${cronLine//\/srv\/bbs\/data\//$scratch/board/}
  said=$(env -i PATH="$scratch/stand-in:$cronPath" sh -c "${cronLine//-u bbs/-u nobody}" 2>&1) \
    || { echo "FAIL: the crontab's line: $said"; exit 1; }
  [ -z "$said" ] || { echo "FAIL: the crontab's line printed: $said"; exit 1; }
  [ "$(head -c 6 "$scratch/board/USER44.DAT" | tr -d '\0')" = 5 ] || { echo "FAIL: the crontab's line packed nothing"; exit 1; }
  [ "$(stat -c %U "$scratch/board/USER44.DAT")" = nobody ] || { echo "FAIL: the pack did not run as the board's account"; exit 1; }
  [ "$(cat "$scratch/systemctl-calls")" = "$(printf 'systemctl stop bbs\nsystemctl start bbs')" ] \
    || { echo "FAIL: the board was not stopped and started"; exit 1; }
  echo "the crontab's line, with its own PATH, packs a sample as the board's account"
  # The systemd units verify where they are installed to.
  if command -v systemd-analyze >/dev/null; then
    units="$scratch/units"
    mkdir -p "$units"
    cp "$examples/kestrum-nightly.service" "$examples/kestrum-nightly.timer" "$units/"
    systemd-analyze verify "$units/kestrum-nightly.service" "$units/kestrum-nightly.timer" \
      || { echo "FAIL: systemd-analyze verify"; exit 1; }
    echo "systemd-analyze verify: the service and the timer are sound"
  else
    echo "FAIL: systemd-analyze is not installed (apt-get install systemd)"; exit 1
  fi
else
  echo "not root: the package is not installed here, and the quick start is not followed"
fi
# cmake --install under a prefix of its own: the programs, the examples and
# the completion where the README says, and the quick start's install line
# with the prefix's path.
prefix="$scratch/prefix/usr/local"
cmake --install build/release --prefix "$prefix" >/dev/null
for file in bin/kestrum bin/kestrum-check share/man/man1/kestrum.1.gz share/doc/kestrum/examples/kestrum-nightly \
            share/doc/kestrum/examples/kestrum.logrotate share/bash-completion/completions/kestrum \
            share/bash-completion/completions/kestrum-check; do
  [ -e "$prefix/$file" ] || { echo "FAIL: cmake --install put no $file under the prefix"; exit 1; }
done
mkdir -p "$scratch/prefix/bin"
install -m 0755 "$prefix/share/doc/kestrum/examples/kestrum-nightly" "$scratch/prefix/bin/" \
  || { echo "FAIL: the quick start's install line under /usr/local"; exit 1; }
echo "cmake --install: the programs, the examples and the completion under the prefix"
echo "package check: 1 passed, 0 failed"
