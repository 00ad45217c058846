#!/usr/bin/env bash
# Runs every fuzz_* program in a fuzz build folder for a few seconds each,
# starting from its seed corpus under tests/fuzz/corpus/NAME when present.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$1; secs=${2:-20}
shopt -s nullglob
status=0
for f in "$dir"/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  work=$(mktemp -d)
  seeds=()
  [ -d "$top/tests/fuzz/corpus/$name" ] && seeds=("$top/tests/fuzz/corpus/$name")
  echo "fuzzing $name for ${secs}s"
  if ! "$f" -max_total_time="$secs" -print_final_stats=0 -artifact_prefix="$work/" "$work" "${seeds[@]}" >"$work/log" 2>&1; then
    tail -n 40 "$work/log"; status=1
  fi
  rm -rf "$work"
done
exit $status
