#!/usr/bin/env bash
# Configures and builds one build folder:
#   build.sh DIR [--target NAME]... [cmake options...]
# With --target only that target and what it needs are built; else all.
# Several targets are built one after another, in the order given.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$1; shift
targets=()
while [ "${1:-}" = "--target" ]; do
  targets+=("$2")
  shift 2
done
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$dir" "${gen[@]}" "$@" >/dev/null
else
  cmake -S "$top" -B "$dir" "$@" >/dev/null
fi
if [ ${#targets[@]} -eq 0 ]; then
  cmake --build "$dir" -j "$(nproc)"
fi
for t in "${targets[@]}"; do
  cmake --build "$dir" -j "$(nproc)" --target "$t"
done
