#!/usr/bin/env bash
# Configures and builds one build folder:
#   build.sh DIR [--target NAME] [cmake options...]
# With --target only that target and what it needs are built; else all.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$1; shift
target=()
if [ "${1:-}" = "--target" ]; then
  target=(--target "$2")
  shift 2
fi
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$dir" "${gen[@]}" "$@" >/dev/null
else
  cmake -S "$top" -B "$dir" "$@" >/dev/null
fi
cmake --build "$dir" -j "$(nproc)" "${target[@]}"
