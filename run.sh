#!/usr/bin/env bash
# Runs karvo; sets up and builds first. With no arguments it opens the
# launcher on the bundled demo disc (build/demo/demo.cue, or the disc that
# disc.cfg names after a first PLAY). With
# arguments they are passed to the program, except that a lone disc image
# (.cue, .chd, .iso, .bin, .img, .car; a 512 KiB .bin counts as a BIOS) is
# booted as --disc.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
need="karvo: needs a display for its window (no BIOS file needed: a BIOS is built in)"
if [ $# -eq 0 ]; then
  echo "$need; opening the launcher on the demo disc build/demo/demo.cue" >&2
  exec "$top/build/karvo"
fi
if [ $# -eq 1 ] && [ -f "$1" ] && [[ "$1" != -* ]]; then
  lower=$(printf '%s' "$1" | tr '[:upper:]' '[:lower:]')
  case "$lower" in
    *.cue|*.chd|*.iso|*.bin|*.img|*.car)
      if [[ "$lower" != *.bin ]] || [ "$(stat -c %s "$1")" -ne 524288 ]; then
        echo "$need; booting $1" >&2
        exec "$top/build/karvo" --no-launcher --disc "$1"
      fi
      ;;
  esac
fi
exec "$top/build/karvo" "$@"
