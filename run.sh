#!/usr/bin/env bash
# Runs karvo; sets up and builds the program first (only the program and what
# it keeps beside itself: no tests, no benchmarks). With no arguments it
# opens the launcher on the bundled demo disc (build/demo/demo.cue, or the
# disc that disc.cfg names after a first PLAY). With arguments they are
# passed to the program, except that a lone disc image (.cue, .chd, .iso,
# .bin, .img, .car; a 512 KiB .bin counts as a BIOS) is booted as --disc.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$top/scripts/setup.sh"
if [ ! -x "$top/build/karvo" ]; then
  echo "karvo: building the program (the first start takes a few minutes)" >&2
fi
"$top/scripts/build.sh" "$top/build" --target karvo_program -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Said only when true: nothing to show a window on, and a run that wants one.
wants_window=1
for a in "$@"; do
  case "$a" in
    --headless|--help|-h|--audit-mod-plugins|--setup-selfcheck) wants_window=0 ;;
  esac
done
case "${PSX_HEADLESS-0}" in "" | 0*) ;; *) wants_window=0 ;; esac
if [ $wants_window -eq 1 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "karvo: needs a display for its window and none is set (DISPLAY, WAYLAND_DISPLAY): the launcher is skipped and the game plays unseen; --headless runs without a window" >&2
fi

if [ $# -eq 1 ] && [ -f "$1" ] && [[ "$1" != -* ]]; then
  lower=$(printf '%s' "$1" | tr '[:upper:]' '[:lower:]')
  case "$lower" in
    *.cue|*.chd|*.iso|*.bin|*.img|*.car)
      if [[ "$lower" != *.bin ]] || [ "$(stat -c %s "$1")" -ne 524288 ]; then
        exec "$top/build/karvo" --no-launcher --disc "$1"
      fi
      ;;
  esac
fi
exec "$top/build/karvo" "$@"
