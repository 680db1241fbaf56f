#!/bin/sh
# Packs the demo's sample data directory twice, once with the Linux binary and
# once with kestrum.exe under wine, job by job, and compares what each run
# wrote to the screen and every file of the directory afterwards, byte for
# byte. Exit status 0 when everything is the same.
# Environment: KESTRUM (the Linux binary), SAMPLE (the sample maker),
# KESTRUM_EXE (the Windows binary), WINE (the command that runs a Windows
# program, e.g. "wine64"; WINEPREFIX and the like come from the environment).
# Before each pack the dry run (kestrum-check beside each binary, or
# KESTRUM_CHECK and KESTRUM_CHECK_EXE) runs the same command line on both
# sides: the same exit code, the same screen but for the name of the data
# directory, and the directory left as it was.
# Argument: a scratch directory (emptied first).
set -u
work=${1:?usage: compare_windows_pack.sh DIRECTORY}
: "${KESTRUM:?}" "${SAMPLE:?}" "${KESTRUM_EXE:?}" "${WINE:?}"
KESTRUM_CHECK=${KESTRUM_CHECK:-$(dirname "$KESTRUM")/kestrum-check}
KESTRUM_CHECK_EXE=${KESTRUM_CHECK_EXE:-$(dirname "$KESTRUM_EXE")/kestrum-check.exe}
rm -rf "$work"
mkdir -p "$work/linux" "$work/windows" "$work/screens"
"$SAMPLE" "$work/linux/data" >/dev/null || exit 1
cp -R "$work/linux/data" "$work/windows/data"

status=0
n=0
checks=0
for job in "U" "M K" "F" "B" "D"; do
  n=$((n + 1))
  for side in linux windows; do
    rm -rf "$work/before.$side"
    cp -R "$work/$side/data" "$work/before.$side"
  done
  # shellcheck disable=SC2086
  "$KESTRUM_CHECK" "P$work/linux/data/" $job >"$work/screens/$n.check.linux"
  linux_rc=$?
  # shellcheck disable=SC2086
  $WINE "$KESTRUM_CHECK_EXE" "P$work/windows/data/" $job >"$work/screens/$n.check.windows"
  windows_rc=$?
  if [ "$linux_rc" != "$windows_rc" ]; then
    echo "dry run of $job: exit code $linux_rc on Linux, $windows_rc on Windows"
    status=1
  fi
  # The screens are the same but for the directory's own name on each host.
  if ! grep -v '^  data directory: ' "$work/screens/$n.check.linux" >"$work/screens/$n.check.linux.cmp" ||
    ! grep -v '^  data directory: ' "$work/screens/$n.check.windows" >"$work/screens/$n.check.windows.cmp" ||
    ! cmp "$work/screens/$n.check.linux.cmp" "$work/screens/$n.check.windows.cmp"; then
    echo "dry run of $job: the screens differ"
    status=1
  fi
  for side in linux windows; do
    if ! diff -r "$work/before.$side" "$work/$side/data" >/dev/null; then
      echo "dry run of $job on $side changed the data directory"
      status=1
    fi
    rm -rf "$work/before.$side"
  done
  checks=$((checks + 1))
  # A rooted path without a drive: under wine the current drive is the one
  # that holds the Unix root, so the same text names the same directory.
  # shellcheck disable=SC2086
  "$KESTRUM" "P$work/linux/data/" $job >"$work/screens/$n.linux"
  linux_rc=$?
  # shellcheck disable=SC2086
  $WINE "$KESTRUM_EXE" "P$work/windows/data/" $job >"$work/screens/$n.windows"
  windows_rc=$?
  if [ "$linux_rc" != "$windows_rc" ]; then
    echo "job $job: exit code $linux_rc on Linux, $windows_rc on Windows"
    status=1
  fi
  if ! cmp "$work/screens/$n.linux" "$work/screens/$n.windows"; then
    echo "job $job: the screens differ"
    status=1
  fi
done
# A generation's manifest names each old file's identity and stamps, the
# host's own: manifests are compared without them (and without the check
# line that covers them); every other file, the kept ones too, byte for byte.
if ! diff -r -x MANIFEST.TXT "$work/linux/data" "$work/windows/data"; then
  echo "the packed directories differ"
  status=1
fi
manifests_linux=$(cd "$work/linux/data" && find . -name MANIFEST.TXT | sort)
manifests_windows=$(cd "$work/windows/data" && find . -name MANIFEST.TXT | sort)
if [ "$manifests_linux" != "$manifests_windows" ]; then
  echo "the generations' manifests differ in number or place"
  status=1
fi
for manifest in $manifests_linux; do
  for side in linux windows; do
    sed -e 's/ DEVICE .*//' -e '/^CHECK /d' "$work/$side/data/$manifest" >"$work/manifest.$side"
  done
  if ! cmp -s "$work/manifest.linux" "$work/manifest.windows"; then
    echo "the manifest $manifest differs beyond the hosts' identities and stamps"
    status=1
  fi
done
files=$(find "$work/linux/data" -type f | wc -l)

# A name that is ambiguous in case (two entries the Unix side can hold and
# wine lists both of): both stop with 5 and change nothing.
for side in linux windows; do
  mkdir -p "$work/$side/ambiguous"
  cp "$work/linux/data/USER44.DAT" "$work/$side/ambiguous/USER44.DAT"
  cp "$work/linux/data/USER44.DAT" "$work/$side/ambiguous/user44.dat"
done
"$KESTRUM" "P$work/linux/ambiguous/" U >"$work/screens/ambiguous.linux"
linux_rc=$?
$WINE "$KESTRUM_EXE" "P$work/windows/ambiguous/" U >"$work/screens/ambiguous.windows"
windows_rc=$?
if [ "$linux_rc" != 5 ] || [ "$windows_rc" != 5 ]; then
  echo "ambiguous name: exit code $linux_rc on Linux, $windows_rc on Windows (5 expected)"
  status=1
fi
cmp "$work/screens/ambiguous.linux" "$work/screens/ambiguous.windows" || status=1
diff -r "$work/linux/ambiguous" "$work/windows/ambiguous" || status=1

if [ "$status" = 0 ]; then
  echo "same bytes: $files files and $n screens, packed on Linux and by kestrum.exe under wine;"
  echo "$checks dry runs with the same exit code and screen on both, each leaving its directory as it was;"
  echo "the same stop (5) on a name that is ambiguous in case"
fi
exit $status
