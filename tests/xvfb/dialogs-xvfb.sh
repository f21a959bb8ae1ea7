#!/usr/bin/env bash
# The script dialogs as a person meets them: qv3 on a real X server (Xvfb),
# answered with typed keys (xdotool). With QV3_SCREENSHOTS=DIR every
# dialogue is also photographed into DIR as PNG.
#   dialogs-xvfb.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps)"; exit 77; }
done

work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A free display: Xvfb picks the number and writes it to the descriptor.
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(cat "$work/display")"
# A sanitizer build's qv3: the window system's own lasting allocations are
# not ours (and its thread-local slots crash the checker's walk of them).
export LSAN_OPTIONS="suppressions=$here/lsan.supp:use_tls=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
cd "$work"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Starts qv3 on a script in the background; its output goes to NAME.out/.err.
start() {
  printf '%s\n' "$2" >"$1.qv3"
  "$bin/qv3" "$1.qv3" >"$1.out" 2>"$1.err" &
  qv3=$!
}
# Waits (at most 20 s) for qv3 to end; its exit code.
finish() {
  local rc=0
  for _ in $(seq 200); do kill -0 "$qv3" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$qv3" 2>/dev/null; then kill "$qv3"; fail "$1: qv3 did not end"; fi
  wait "$qv3" || rc=$?
  return $rc
}
# The window with this exact title, once it is mapped (at most 20 s).
window() { timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
shot() {
  [ -n "${QV3_SCREENSHOTS:-}" ] || return 0
  mkdir -p "$QV3_SCREENSHOTS"
  sleep 0.3
  { xwd -silent -id "$2" -out "$1.xwd" && python3 "$here/xwd2png.py" "$1.xwd" "$QV3_SCREENSHOTS/$1.png"; } 2>/dev/null || true
}
# Clicks the OK button of a memo or chooser: 75 from the right, 50 from the bottom.
ok() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove --window "$1" $((WIDTH - 45)) $((HEIGHT - 40)) click 1
}
expect() {  # NAME EXPECTED-STDOUT
  local got
  got=$(cat "$1.out")
  [ "$got" = "$2" ] || fail "$1: printed [$got], expected [$2]; stderr: $(cat "$1.err")"
}

# A typed answer, ended with Enter.
start inputbox "WRITELN('got [', INPUTBOX('Name', 'Your name:', 'nobody'), ']');"
id=$(window Name) || true
if [ -z "$id" ]; then fail "inputbox: no window; stderr: $(cat inputbox.err)"; else
  shot inputbox "$id"
  xdotool windowfocus --sync "$id"
  xdotool type --delay 30 'Ada Lovelace'
  shot inputbox-typed "$id"
  xdotool key Return
fi
finish inputbox || fail "inputbox: exit code $?"
expect inputbox 'got [Ada Lovelace]'

# Esc gives the default back.
start escape "WRITELN('got [', INPUTBOX('Esc', 'Your name:', 'nobody'), ']');"
id=$(window Esc) || true
if [ -n "$id" ]; then xdotool windowfocus --sync "$id"; xdotool type 'zz'; xdotool key Escape; fi
finish escape || fail "escape: exit code $?"
expect escape 'got [nobody]'

# A question left alone answers its default by itself.
start query "WRITELN('answer ', QUERY('Go on?', 700, FALSE));"
finish query || fail "query: exit code $?"
expect query 'answer FALSE'

# Started by name through the search path, from a folder that holds a file
# named qv3 and a window module of its own: qv3 finds its own folder, never
# the current one.
mkdir -p byname
printf 'not the program\n' >byname/qv3
printf 'not a module\n' >byname/qv3dialogs.so
printf '%s\n' "WRITELN('got [', INPUTBOX('By name', 'Your name:', 'nobody'), ']');" >byname/byname.qv3
(cd byname && PATH="$bin:$PATH" exec qv3 byname.qv3) >byname.out 2>byname.err &
qv3=$!
id=$(window 'By name') || true
if [ -z "$id" ]; then fail "byname: no window; stderr: $(cat byname.err)"; else
  xdotool windowfocus --sync "$id"
  xdotool type --delay 30 'Grace'
  xdotool key Return
fi
finish byname || fail "byname: exit code $?"
expect byname 'got [Grace]'
! grep -qE "could not be loaded|No display" byname.err || fail "byname: said on standard error: $(cat byname.err)"

# A stop signal while a script waits in a dialogue closes it and ends the run
# as in SLEEP: the open file is written, the run says why, and the process
# ends by that signal, within a bound far below the dialogue's patience.
# Job control on: a background job of a script starts with SIGINT ignored.
set -m
for sig in TERM INT HUP; do
  start "stop$sig" "H := CREATEFILE('stop$sig.txt'); WRITELINE(H, 'written');
x := INPUTBOX('Stop $sig', 'Your name:', 'nobody');
WRITELN('not reached');"
  id=$(window "Stop $sig") || true
  [ -n "$id" ] || fail "stop$sig: no window; stderr: $(cat "stop$sig.err")"
  kill -s "$sig" "$qv3"
  rc=0
  finish "stop$sig" || rc=$?
  [ "$rc" -eq $((128 + $(kill -l "$sig"))) ] || fail "stop$sig: exit code $rc, not ended by SIG$sig"
  grep -qx "?Run stopped by SIG$sig" "stop$sig.err" || fail "stop$sig: stderr: $(cat "stop$sig.err")"
  [ "$(tr -d '\r' <"stop$sig.txt" 2>/dev/null)" = written ] || fail "stop$sig: the open file was not written"
  [ ! -s "stop$sig.out" ] || fail "stop$sig: printed $(cat "stop$sig.out")"
done
set +m

if [ -n "${QV3_SCREENSHOTS:-}" ]; then
  # The other dialogues, photographed and then answered.
  start memo "WRITELN(INPUTBOX('Notes', 'Your notes:', 'first line' + CHAR(13) + CHAR(10) + 'second line', TRUE));"
  id=$(window Notes) && { shot memo "$id"; ok "$id"; }
  finish memo || true
  start choose "L := ['apples', 5, 'pears', 'plums']; WRITELN(CHOOSE('Fruit', 'Pick one fruit:', L));"
  id=$(window Fruit) && { shot choose "$id"; xdotool windowfocus --sync "$id"; xdotool key Down Down; shot choose-picked "$id"; ok "$id"; }
  finish choose || true
  start ask "WRITELN('answer ', QUERY('Shall the report be printed now?'));"
  id=$(window ask) && { shot query "$id"; xdotool windowfocus --sync "$id"; xdotool key Return; }
  finish ask || true
  start message "SHOWMESSAGE('The report is written.', 1500);"
  id=$(window message) && shot message "$id"
  finish message || true
  start browse "WRITELN(BROWSE('Pick the input file', '$work'));"
  id=$(window 'Browse for file') && { shot browse "$id"; xdotool windowfocus --sync "$id"; xdotool key Escape; }
  finish browse || true
  start flash "FLASH('Working on it...'); SLEEP(1500);"
  id=$(timeout 20 xdotool search --sync --onlyvisible --class qv3 2>/dev/null | head -1) && shot flash "$id"
  finish flash || true
  cat ./*.out
fi

[ "$failures" -eq 0 ] || exit 1
echo "dialogs under Xvfb: all answered"
