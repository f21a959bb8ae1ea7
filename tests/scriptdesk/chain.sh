#!/usr/bin/env bash
# The configuration editor as a person uses it, under Xvfb: lumeta configures
# the invoice's AMOUNT field, the real scriptdesk comes up, keys typed with
# xdotool replace the expression and press Save, and lumeta stores and prints
# the new configuration. A screenshot of the window goes to $SHOT (optional).
#   chain.sh BIN_DIR SOURCE_DIR [SHOT.png]
set -euo pipefail
bin=$1
src=$2
shot=${3:-}

for tool in Xvfb xdotool xwd; do
  command -v "$tool" >/dev/null || { echo "chain: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/scriptdesk-chain-XXXXXX)
xvfb_pid=
lumeta_pid=
cleanup() {
  [ -n "$lumeta_pid" ] && kill "$lumeta_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp "$src/examples/invoice.json" "$src/examples/invoice.qv3" "$work/"
export XDG_DATA_HOME=$work/data
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# The sanitizer build of the editor keeps the leaks of D-Bus and fontconfig
# out of its exit code.
export LSAN_OPTIONS="suppressions=$src/tests/scriptdesk/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# A display number nobody uses: Xvfb picks it and tells us through a pipe.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$fd" display || { echo "chain: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$display

"$bin/lumeta" configure "$work/invoice.json" AMOUNT >"$work/out.txt" 2>"$work/err.txt" &
lumeta_pid=$!

# The editor's window, by its caption.
win=
for _ in $(seq 1 150); do
  win=$(xdotool search --name "EVALUATE PLUGIN file" 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  sleep 0.2
done
[ -n "$win" ] || { echo "chain: the scriptdesk window did not appear" >&2; cat "$work/err.txt" >&2; exit 1; }
sleep 1
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"

# The expression box has the focus: replace its text; Edit and browse are
# off in expression mode, so two Tabs reach Save past Help.
xdotool key --window "$win" --clearmodifiers ctrl+a BackSpace
xdotool type --window "$win" --delay 20 "STRTOFLOATDEF(FIELDVALUE('QTY'), 0) * 2"
sleep 0.5
if [ -n "$shot" ]; then
  xwd -root -silent -display "$DISPLAY" >"$work/shot.xwd"
  python3 "$src/tests/xvfb/xwd2png.py" "$work/shot.xwd" "$shot"
fi
xdotool key --window "$win" --clearmodifiers Tab Tab space

for _ in $(seq 1 100); do
  kill -0 "$lumeta_pid" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$lumeta_pid" 2>/dev/null; then
  echo "chain: lumeta still runs after Save" >&2
  exit 1
fi
code=0
wait "$lumeta_pid" || code=$?
lumeta_pid=
cat "$work/err.txt" >&2
echo "lumeta printed: $(cat "$work/out.txt")"
expected="FLAGS: 10EXPR: STRTOFLOATDEF(FIELDVALUE('QTY'), 0) * 2"
[ "$code" -eq 0 ] || { echo "chain: lumeta exited $code" >&2; exit 1; }
grep -qxF "$expected" "$work/out.txt" || { echo "chain: lumeta printed something else" >&2; exit 1; }
grep -qF "\"config\": \"$expected\"" "$work/invoice.json" || grep -qF "$expected" "$work/invoice.json" ||
  { echo "chain: the document does not hold the new configuration" >&2; exit 1; }
echo "chain: saved and stored"
