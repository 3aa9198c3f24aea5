#!/usr/bin/env bash
# Runs every fuzz target of a fuzzer build for a bounded time, starting from its seed corpus here, as many
# targets at once as there are cores (FUZZ_JOBS). What the fuzzer adds to the corpus and what it finds
# stays under <build>/fuzz/; a finding fails the run.
# Usage: tests/fuzz/run.sh <build dir> [seconds per target]
set -euo pipefail
build=$1
seconds=${2:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)

# One target: its log in <build>/fuzz/<name>/log, its table row in .../row.
fuzz_one() {
  local bin=$1 name work result rate cov
  name=$(basename "$bin")
  work="$build/fuzz/$name"
  mkdir -p "$work/corpus" "$work/findings"
  local extra=()
  [ -f "$here/$name.dict" ] && extra+=("-dict=$here/$name.dict")
  result=ok
  # A single input that runs for 10 s is a finding too (a hang), not a slow machine.
  "$bin" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
         -artifact_prefix="$work/findings/" "${extra[@]}" "$work/corpus" "$here/corpus/$name" \
         >"$work/log" 2>&1 || result="FAILED, see $work/log"
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2)
  printf '%-26s %8s %10s %8s %s\n' "$name" "$seconds" "${rate:--}" "${cov:--}" "$result" >"$work/row"
}
export -f fuzz_one
export build seconds here

targets=()
for bin in "$build"/tests/fuzz/fuzz_*; do [ -x "$bin" ] && targets+=("$bin"); done
for bin in "${targets[@]}"; do rm -f "$build/fuzz/$(basename "$bin")/row"; done
printf '%s\0' "${targets[@]}" | xargs -0 -n1 -P"$jobs" bash -c 'fuzz_one "$0"'

printf '%-26s %8s %10s %8s %s\n' target seconds exec/s cov result
status=0
for bin in "${targets[@]}"; do
  row="$build/fuzz/$(basename "$bin")/row"
  cat "$row"
  grep -q ' ok$' "$row" || status=1
done
exit $status
