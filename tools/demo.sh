#!/bin/sh
# Makes a fresh sample data directory, shows what packing it would do with
# kestrum-check (one job, then every job), packs every file in it with kestrum
# and shows each file's record count and size before and after.
# Environment: KESTRUM and KESTRUM_CHECK (the binaries), SAMPLE (the sample
# maker). Argument: the directory.
set -u
dir=${1:?usage: demo.sh DIRECTORY}
rm -rf "$dir"
"$SAMPLE" "$dir" || exit 1

count() { # file, count width
  head -c "$2" "$1" 2>/dev/null | tr -d '\000'
}

show() {
  printf '  %-13s %8s %8s\n' FILE RECORDS BYTES
  for f in USER44.DAT HEADER44.DAT MSG44.DAT FILES44.DAT BLTS44.DAT DOORS44.DAT; do
    case $f in BLTS44.DAT|DOORS44.DAT) w=3 ;; MSG44.DAT) w=0 ;; *) w=6 ;; esac
    if [ "$w" = 0 ]; then n=-; else n=$(count "$dir/$f" "$w"); fi
    printf '  %-13s %8s %8s\n' "$f" "$n" "$(wc -c < "$dir/$f")"
  done
}

echo "Sample data directory: $dir"
echo "Before:"
show
status=0
# The dry runs first: they must leave the sample as it is.
snapshot=$(cd "$dir" && cksum ./* | sort)
for check in "M K" ""; do
  echo
  echo "\$ kestrum-check P$dir/${check:+ $check}"
  # shellcheck disable=SC2086
  "$KESTRUM_CHECK" "P$dir/" $check
  rc=$?
  echo "(exit code $rc)"
  [ "$rc" = 0 ] || status=1
done
[ "$(cd "$dir" && cksum ./* | sort)" = "$snapshot" ] || { echo "kestrum-check changed the sample"; status=1; }
for job in "U" "M K" "F" "B" "D"; do
  echo
  echo "\$ kestrum P$dir/ $job"
  # shellcheck disable=SC2086
  out=$("$KESTRUM" "P$dir/" $job)
  rc=$?
  [ -n "$out" ] && printf '%s\n' "$out" | tr -d '\r'
  echo "(exit code $rc)"
  [ "$rc" = 0 ] || status=1
done
echo
echo "After:"
show
echo
echo "Users left, with their last-read message numbers:"
i=1
n=$(count "$dir/USER44.DAT" 6)
while [ "$i" -le "${n:-0}" ]; do
  name=$(dd if="$dir/USER44.DAT" bs=255 skip="$i" count=1 2>/dev/null | head -c 20 | tr -d '\000')
  last=$(dd if="$dir/USER44.DAT" bs=255 skip="$i" count=1 2>/dev/null | tail -c +139 | head -c 5 | tr -d '\000')
  printf '  %-20s %s\n' "$name" "$last"
  i=$((i + 1))
done
exit $status
