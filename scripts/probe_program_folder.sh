#!/usr/bin/env bash
# Plays the demo from copies of the build's program folder that meet hostile
# folders: read-only (a read-only mount, which root obeys too), a full disk,
# a memory card that is a link, temporaries left by interrupted writes, an
# environment file in a folder others can write, and translation rows that
# point outside guest RAM. Each case runs under a 10 s limit and prints one
# line: PASS or FAIL, what it checked, the exit code and the time taken.
#   scripts/probe_program_folder.sh [BUILD_DIR]   (needs unshare and mount rights)
set -u
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
cd "$work"  # the run reports land in the working folder
mkdir -p "$HOME"
unset PSX_HEADLESS PSX_NO_LAUNCHER PSX_OVERLAY_CAPTURES PSX_OVERLAY_CAPTURE_ROOT
as_root=-m
[ "$(id -u)" = 0 ] || as_root=-rm
failures=0

# A program folder as the build has it: program, BIOS, demo disc, mods, assets.
make_program() {
  local p=$1
  mkdir -p "$p/bios" "$p/demo"
  cp "$build/karvo" "$p/"
  cp "$build/bios/openbios.bin" "$p/bios/"
  cp "$build"/demo/{demo.cue,demo.bin,game.toml,CRVO_000.01} "$p/demo/"
  cp -r "$build/mods" "$build/assets" "$p/"
}

# Every entry under a folder with its size and time, to see that nothing changed.
listing() { (cd "$1" && find . -printf '%p %s %T@\n' | sort); }

# play LOG [MOUNT-LINE] -- ARGS: starts the demo (after MOUNT-LINE in a mount
# namespace of its own), waits for its first frame, stops it as Ctrl+C does.
# Sets rc (the program's exit code) and secs.
play() {
  local log=$1 mount=$2
  shift 3
  local start=$(date +%s.%N)
  if [ -n "$mount" ]; then
    local q=""
    for a in "$@"; do q+=" '$a'"; done
    unshare $as_root sh -c "set -e; mount --make-rprivate /; $mount; exec$q" >"$log" 2>&1 &
  else
    "$@" >"$log" 2>&1 &
  fi
  local pid=$! n=0
  while [ $n -lt 90 ] && ! grep -aqs "tty: demo: first frame shown" "$log"; do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
    n=$((n + 1))
  done
  kill -INT $pid 2>/dev/null
  local waited=0
  while kill -0 $pid 2>/dev/null && [ $waited -lt 10 ]; do sleep 0.1; waited=$((waited + 1)); done
  kill -KILL $pid 2>/dev/null
  wait $pid
  rc=$?
  secs=$(echo "$(date +%s.%N) - $start" | bc)
}

report() {  # report OK WHAT
  if [ "$1" = 1 ]; then
    printf 'PASS  %-44s exit %s  %.1f s\n' "$2" "$rc" "$secs"
  else
    printf 'FAIL  %-44s exit %s  %.1f s\n' "$2" "$rc" "$secs"
    failures=$((failures + 1))
  fi
}

shown() { grep -aq "tty: demo: first frame shown" "$1"; }
# The demo's user-data folder (cards, settings, mod selections): beside the
# program, or in the home when the program folder could take none.
ud() {
  for d in "$1"/titles/*/user "$HOME"/.local/share/karvo/titles/*/user; do
    [ -d "$d" ] && { echo "$d"; return; }
  done
  echo "$1"
}
counter() { od -An -tu4 -j $((66 * 128 + 4)) -N4 "$1" | tr -d ' '; }

# 1. A second start with unchanged mods leaves state.toml alone.
p=$work/p1/prog; make_program "$p"
play "$work/p1/a.log" "" -- "$p/karvo" --disc "$p/demo/demo.cue"
touch -d @1000000000 "$(ud "$p")/mods/state.toml"
before=$(stat -c '%Y %i' "$(ud "$p")/mods/state.toml")
play "$work/p1/b.log" "" -- "$p/karvo" --disc "$p/demo/demo.cue"
ok=0; shown "$work/p1/b.log" && [ "$(stat -c '%Y %i' "$(ud "$p")/mods/state.toml")" = "$before" ] && ok=1
report $ok "second start: state.toml untouched"

# 2. The same folder read-only: plays, the card save fails with its reason, nothing changes.
files=$(listing "$p")
play "$work/p1/ro.log" "mount --bind '$p' '$p'; mount -o remount,bind,ro '$p'" -- "$p/karvo" --disc "$p/demo/demo.cue"
ok=0
shown "$work/p1/ro.log" && [ $rc = 0 ] && grep -aq "tty: demo: memory card counter = 3" "$work/p1/ro.log" &&
  grep -aq "memory card 1: cannot create a temporary file for $(ud "$p")/card1.mcd: Read-only file system" "$work/p1/ro.log" &&
  [ "$(listing "$p")" = "$files" ] && ok=1
report $ok "read-only program folder plays"

# 3. A read-only folder never started before.
p=$work/p3/prog; make_program "$p"; files=$(listing "$p")
play "$work/p3/ro.log" "mount --bind '$p' '$p'; mount -o remount,bind,ro '$p'" -- "$p/karvo" --disc "$p/demo/demo.cue"
ok=0
shown "$work/p3/ro.log" && [ $rc = 0 ] && [ "$(listing "$p")" = "$files" ] && ok=1
report $ok "read-only folder, first start, plays"

# 4. A full disk: plays, the card keeps its last save.
p=$work/p4/prog; make_program "$p"
play "$work/p4/a.log" "" -- "$p/karvo" --disc "$p/demo/demo.cue"
rel=$(ud "$p"); rel=${rel#"$p"}  # the card's place inside the folder
mv "$p" "$work/p4/staged"; mkdir "$p"
size=$(du -sk "$work/p4/staged" | cut -f1)
play "$work/p4/full.log" "mount -t tmpfs -o size=$((size + 4096))k tmpfs '$p'; cp -a '$work/p4/staged/.' '$p/'; dd if=/dev/zero of='$p/filler' bs=64k 2>/dev/null || true" -- "$p/karvo" --disc "$p/demo/demo.cue"
ok=0
shown "$work/p4/full.log" && [ $rc = 0 ] && grep -aq "memory card 1: cannot write $p$rel/card1.mcd: No space left on device" "$work/p4/full.log" && ok=1
report $ok "full disk plays"

# 5. A card kept in a synced folder through a link.
p=$work/p5/prog; make_program "$p"; mkdir -p "$work/p5/cards" "$work/p5/synced"
ln -s ../synced/card1.mcd "$work/p5/cards/card1.mcd"
play "$work/p5/a.log" "" -- "$p/karvo" --memcard-dir "$work/p5/cards" --disc "$p/demo/demo.cue"
play "$work/p5/b.log" "" -- "$p/karvo" --memcard-dir "$work/p5/cards" --disc "$p/demo/demo.cue"
ok=0
shown "$work/p5/b.log" && [ -L "$work/p5/cards/card1.mcd" ] && [ "$(counter "$work/p5/synced/card1.mcd")" = 2 ] &&
  [ "$(ls "$work/p5/synced")" = card1.mcd ] && ok=1
report $ok "card link stays a link, target saved"

# 6. Temporaries of interrupted writes are removed at the next start.
p=$work/p6/prog; make_program "$p"
play "$work/p6/a.log" "" -- "$p/karvo" --disc "$p/demo/demo.cue"
sh -c 'exit 0' & dead=$!; wait $dead
for f in "card1.mcd.$dead.3.tmp" "settings.toml.$dead.0.tmp" "mods/state.toml.$dead.tmp" "notes.txt.$dead.0.tmp"; do
  echo partial >"$(ud "$p")/$f"
done
play "$work/p6/b.log" "" -- "$p/karvo" --disc "$p/demo/demo.cue"
ok=0
shown "$work/p6/b.log" && u=$(ud "$p") && [ ! -e "$u/card1.mcd.$dead.3.tmp" ] && [ ! -e "$u/settings.toml.$dead.0.tmp" ] &&
  [ ! -e "$u/mods/state.toml.$dead.tmp" ] && [ -e "$u/notes.txt.$dead.0.tmp" ] && ok=1
report $ok "stale temporaries removed, others kept"

# 7. .karvo.env in a folder others can write (sticky, like /tmp) is skipped.
p=$work/p7/prog; make_program "$p"
printf '\n[runtime]\noverlay_cache = true\n' >>"$p/demo/game.toml"
chmod 1777 "$work/p7"
echo "PSX_OVERLAY_CAPTURES=$work/p7/elsewhere/captures.json" >"$work/p7/.karvo.env"
play "$work/p7/a.log" "" -- "$p/karvo" --disc "$p/demo/demo.cue"
ok=0
shown "$work/p7/a.log" && [ ! -e "$work/p7/elsewhere" ] &&
  grep -aq "karvo: ignoring environment file $work/p7/.karvo.env: its folder must be owned by this user and writable by no one else" "$work/p7/a.log" &&
  grep -aq "capture store = $p/overlay_captures.json" "$work/p7/a.log" && ok=1
report $ok ".karvo.env in a world-writable folder skipped"

# 8. Translation rows whose width reaches past guest RAM.
p=$work/p8/prog; make_program "$p"; mkdir -p "$p/demo/translations"
cat >"$p/demo/translations/rows.toml" <<'EOF'
[[glyph_label]]
addr = 0x80030000
src_hex = "889F"
width = 0x20000000
en = "Big"

[[glyph_label]]
addr = 0x80030000
src_hex = "889F"
width = -1
en = "All"
EOF
play "$work/p8/a.log" "" -- "$p/karvo" --disc "$p/demo/demo.cue"
ok=0
shown "$work/p8/a.log" && [ $rc = 0 ] &&
  [ "$(grep -ac "\[xlate\] skipped 2 row(s) of $p/demo/translations/rows.toml: outside guest memory" "$work/p8/a.log")" = 1 ] && ok=1
report $ok "translation rows outside guest RAM skipped"

[ $failures = 0 ] && echo "all cases passed" || echo "$failures case(s) failed"
exit $((failures > 0))
