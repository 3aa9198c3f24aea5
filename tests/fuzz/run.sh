#!/usr/bin/env bash
# Runs every fuzz target of a fuzzer build for a bounded time, starting from its seed corpus here.
# What the fuzzer adds to the corpus and what it finds stays under <build>/fuzz/; a finding fails the run.
# Usage: tests/fuzz/run.sh <build dir> [seconds per target]
set -euo pipefail
build=$1
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
status=0

printf '%-26s %8s %10s %8s %s\n' target seconds exec/s cov result
for bin in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  work="$build/fuzz/$name"
  mkdir -p "$work/corpus" "$work/findings"
  extra=()
  [ -f "$here/$name.dict" ] && extra+=("-dict=$here/$name.dict")
  result=ok
  # A single input that runs for 10 s is a finding too (a hang), not a slow machine.
  "$bin" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
         -artifact_prefix="$work/findings/" "${extra[@]}" "$work/corpus" "$here/corpus/$name" \
         >"$work/log" 2>&1 || { result="FAILED, see $work/log"; status=1; }
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2)
  printf '%-26s %8s %10s %8s %s\n' "$name" "$seconds" "${rate:--}" "${cov:--}" "$result"
done
exit $status
