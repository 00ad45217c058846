#!/bin/sh
# Wall time of the native road's build work on the demo: generate plus
# rebuild of a title folder from a clean title build folder, the title's own
# sources compiled with ccache off. By default the title build links the
# runtime libraries of BUILD, as the launcher's build does; --whole builds
# the runtime too (the road before the title build reused them).
#
#   bench/native_road_build_time.sh [--whole] [--jobs N] BUILD ROOT [DISC]
#
# BUILD: a configured and built karvo build folder. ROOT: a title folder the
# program made (the end-to-end test leaves one under
# BUILD/native_road_test/titles). DISC: the disc (default BUILD/demo/demo.cue).
# ROOT's generated code and build folder are removed first.
set -eu
whole=0
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-6}
while [ $# -gt 0 ]; do
  case "$1" in
    --whole) whole=1; shift ;;
    --jobs) jobs=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || { echo "usage: $0 [--whole] [--jobs N] BUILD ROOT [DISC]" >&2; exit 2; }
BUILD=$(cd "$1" && pwd)
ROOT=$(cd "$2" && pwd)
DISC=${3:-$BUILD/demo/demo.cue}
[ -f "$ROOT/.karvo_title_root" ] || { echo "$ROOT is not a title folder karvo made" >&2; exit 2; }
[ -f "$BUILD/karvo_runtime_targets.cmake" ] || { echo "$BUILD has no runtime libraries to link" >&2; exit 2; }
[ -f "$DISC" ] || { echo "no disc $DISC" >&2; exit 2; }
PY=${KARVO_PYTHON:-python3}
CLI="$ROOT/karvo/karvo_cli.py"

rm -rf "$ROOT/generated" "$ROOT/karvo/generated" "$ROOT/build-release"
export CCACHE_DISABLE=1 CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
now() { date +%s.%N; }
t0=$(now)
"$PY" "$CLI" generate --project-root "$ROOT" --config "$ROOT/game.toml" --disc "$DISC" \
  --gen-marker "$(ls "$ROOT"/boot | head -n1 | sed 's/;.*//')_dispatch.c" >/dev/null
t1=$(now)
set -- rebuild --project-root "$ROOT" --config "$ROOT/game.toml" --build-dir "$ROOT/build-release" \
  --target psx-runtime --exe-basename Velmora__Rovedeiled --no-pgo
[ "$whole" = 1 ] || set -- "$@" --runtime-from "$BUILD"
"$PY" "$CLI" "$@" >"$ROOT/build_time.log" 2>&1 || { tail -n 20 "$ROOT/build_time.log" >&2; exit 1; }
t2=$(now)
awk -v a="$t0" -v b="$t1" -v c="$t2" -v w="$whole" -v j="$jobs" 'BEGIN {
  printf "native road build (%s, %s jobs): generate %.1f s, rebuild %.1f s, total %.1f s\n",
         w == 1 ? "whole runtime" : "title over the runtime libraries", j, b - a, c - b, c - a }'
