#!/usr/bin/env bash
# Runs every fuzz_* program in a fuzz build folder for a few seconds each,
# starting from its seed corpus under tests/fuzz/corpus/NAME when present.
# The targets run side by side, one per core.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$(cd "$1" && pwd); secs=${2:-20}
shopt -s nullglob

run_one() {
  local f=$1 name work scratch
  name=$(basename "$f")
  work=$(mktemp -d)
  # The target's own scratch files; it skips removing them when it stops on a crash.
  scratch=$(mktemp -d)
  local seeds=()
  [ -d "$top/tests/fuzz/corpus/$name" ] && seeds=("$top/tests/fuzz/corpus/$name")
  if TMPDIR="$scratch" "$f" -max_total_time="$secs" -print_final_stats=0 -artifact_prefix="$work/" "$work" "${seeds[@]}" >"$work/log" 2>&1; then
    echo "fuzzed $name for ${secs}s"
    rm -rf "$work" "$scratch"
    return 0
  fi
  # One report at a time, so failures do not interleave.
  {
    flock 9
    echo "FAILED: $name"
    tail -n 40 "$work/log"
    # Keep what libFuzzer saved (crash-*, timeout-*, leak-*, oom-*, slow-unit-*)
    # so the failure can be replayed after the work folder goes.
    local kept="$dir/fuzz-failures/$name" a saved=0
    shopt -s nullglob
    mkdir -p "$kept"
    for a in "$work"/crash-* "$work"/timeout-* "$work"/leak-* "$work"/oom-* "$work"/slow-unit-*; do
      mv -f "$a" "$kept/" && saved=$((saved + 1))
    done
    cp -f "$work/log" "$kept/log"
    echo "kept $saved failing input(s) and the log in $kept"
    if [ "$saved" -gt 0 ]; then echo "replay with: $f $kept/<input>"; fi
  } 9>>"$KARVO_FUZZ_LOCK"
  rm -rf "$work" "$scratch"
  return 1
}
export -f run_one
export top secs dir

targets=()
for f in "$dir"/fuzz_*; do
  [ -x "$f" ] && targets+=("$f")
done
[ ${#targets[@]} -gt 0 ] || exit 0
KARVO_FUZZ_LOCK=$(mktemp)
export KARVO_FUZZ_LOCK
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$1"' _ {} || status=1
rm -f "$KARVO_FUZZ_LOCK"
exit $status
