#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time on a copy of
# its seed corpus and of the inputs of earlier failures, so the repository is
# never written to. Fails when a target meets a crash, a hang, a sanitizer
# report or a property that does not hold.
#
#   tests/fuzz/run.sh [SECONDS_PER_TARGET]        (default 30)
#
# Needs cmake, clang++ and libFuzzer (Debian: clang, libclang-rt-14-dev); it
# installs nothing. The build goes to build/fuzz (or $KESTRUM_FUZZ_BUILD);
# an input that fails is kept there under artifacts/ and can be replayed with
#   build/fuzz/fuzz_<target> build/fuzz/artifacts/<file>
set -euo pipefail

seconds=${1:-30}
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS_PER_TARGET]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tests/fuzz
build=${KESTRUM_FUZZ_BUILD:-$root/build/fuzz}

cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="${KESTRUM_FUZZ_CXX:-clang++}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"

# Target and the longest input it is given.
targets=("command_line 256" "conversions 300" "jobs 8192")

failed=()
rows=()
for entry in "${targets[@]}"; do
  read -r target max_len <<<"$entry"
  corpus=$work/corpus-$target
  mkdir -p "$corpus"
  cp -R "$here/corpus/$target/." "$corpus/"
  if [ -d "$here/regressions/$target" ]; then cp -R "$here/regressions/$target/." "$corpus/"; fi
  seeds=$(find "$corpus" -type f | wc -l)
  log=$work/$target.log
  echo "== fuzz_$target: $seconds s on $seeds inputs"
  status=0
  "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$corpus" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*' || true)
  inputs=$(find "$corpus" -type f | wc -l)
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    tail -n 60 "$log"
  fi
  rows+=("$(printf '%-14s %12s %10s %8s  %s' "$target" "${runs:-?}" "${coverage:-?}" "$inputs" \
    "$([ "$status" -eq 0 ] && echo ok || echo "FAILED ($status)")")")
done

echo
printf '%-14s %12s %10s %8s  %s\n' target executions coverage corpus result
for row in "${rows[@]}"; do echo "$row"; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}; inputs kept in $build/artifacts" >&2
  exit 1
fi
