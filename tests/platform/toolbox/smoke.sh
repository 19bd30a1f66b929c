#!/usr/bin/env bash
# A real window under Xvfb, driven with xdotool: a slider drag must reach the live action
# routine, a button click must send its command, and a screenshot is kept in OUTPUT.
# Usage: smoke.sh PROGRAM BUNDLE OUTPUT
set -euo pipefail
program=$1
bundle=$2
out=$3
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "smoke: $tool is missing (scripts/setup installs it)" >&2
    exit 1
  fi
done
mkdir -p "$out"
rm -f "$out/toolbox-smoke.png" "$out/smoke.log" "$out/display"

Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$out/display" 2>"$out/xvfb.log" &
xvfb=$!
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$out/display" ] && break
  sleep 0.05
done
[ -s "$out/display" ] || { echo "smoke: Xvfb did not start" >&2; cat "$out/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -1 "$out/display")"

QT_QPA_PLATFORM=xcb "$program" "$bundle" "$out" >"$out/smoke.log" 2>"$out/smoke.err" &
app=$!
for _ in $(seq 200); do
  grep -q '^ready' "$out/smoke.log" && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.05
done
grep -q '^ready' "$out/smoke.log" || { echo "smoke: the window never came" >&2; cat "$out/smoke.err" >&2; exit 1; }
window=$(timeout 20 xdotool search --sync --onlyvisible --name 'Tessivane toolbox smoke' | head -1)
where() { awk -v w="$1" '$1 == "at" && $2 == w { print $3, $4 }' "$out/smoke.log"; }
read -r sx sy <<<"$(where slider)"
read -r bx by <<<"$(where smoke)"
read -r dx dy <<<"$(where done)"

step() { xdotool "$@"; sleep 0.15; }
step mousemove --window "$window" "$sx" "$sy"
step mousedown 1
for dxs in 20 40 60 80; do
  step mousemove --window "$window" $((sx + dxs)) "$sy"
done
step mouseup 1
step mousemove --window "$window" "$bx" "$by"
step click 1
step mousemove --window "$window" "$dx" "$dy"
step click 1

for _ in $(seq 200); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.05
done
status=0
wait "$app" || status=$?
app=
cat "$out/smoke.log"
fail=0
grep -q '^action 129 ' "$out/smoke.log" || { echo "smoke: no live slider action arrived" >&2; fail=1; }
grep -q '^command Smok' "$out/smoke.log" || { echo "smoke: the button's command did not arrive" >&2; fail=1; }
[ -s "$out/toolbox-smoke.png" ] || { echo "smoke: no screenshot" >&2; fail=1; }
# The box started blue and the action routine recoloured it: the screen must show that.
shown=$(awk '$1 == "box" && $2 == "shows" { print $3 }' "$out/smoke.log")
if [ -z "$shown" ] || [ "$shown" = 0000ff ]; then
  echo "smoke: the window does not show what the box drew (shows '$shown')" >&2
  fail=1
fi
[ "$status" -eq 0 ] || { echo "smoke: the program ended with $status" >&2; cat "$out/smoke.err" >&2; fail=1; }
[ "$fail" -eq 0 ] && echo "smoke: passed, screenshot in $out/toolbox-smoke.png"
exit "$fail"
