#!/usr/bin/env bash
# The wizard keeps what it did not change, as a person meets it on a real X
# server (Xvfb) with typed keys (xdotool): scriptdesk opens an existing
# control file whose lines hold a Windows-1252 byte beside UTF-8 text and
# every byte from 0x80 to 0xFF; Edit, then OK without an edit, leaves the
# file byte for byte as it was. Two deletions undone in one step and a line
# moved by dragging it with the mouse leave every line's bytes and break as
# they were, the moved line's too. Then Save As with the name of an existing
# script typed without ".qv3" asks before replacing it, and No replaces
# nothing.
#   wizard-bytes-xvfb.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
for tool in xwd python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps)"; exit 77; }
done
source "$src/tests/scriptdesk/wizardsession.sh"

# Starts scriptdesk on the document's field NOTE configured with EXPRESSION
# and gives its window the keyboard.
configure() {
  printf 'field1=NOTE\r\nexpression=%s\r\nflags=2\r\n' "$1" >"$doc:paramNOTE"
  "$bin/scriptdesk" "$doc" NOTE >"$work/scriptdesk.out" 2>"$work/scriptdesk.err" &
  scriptdesk=$!
  config=$(window "EVALUATE PLUGIN file $doc")
  focus "$config"
}
doc=$work/doc.json
echo '{}' >"$doc"
# Writes $control as the bytes of the printf format TEXT and opens it in
# the wizard, which gets the keyboard.
edit() {  # TEXT
  printf "$1" >"$control"
  inode=$(stat -c %i "$control")
  configure "^$control"
  # Program file mode: the file box has the focus, Tab reaches Edit.
  xdotool key Tab space
  wizard=$(window "Evaluate plugin QV/3 wizard")
  focus "$wizard"
}
# Waits until OK has written $control (a new file renamed over inode
# $inode), compares it with the bytes of the printf format EXPECTED, and
# stops scriptdesk; WHAT is what would have changed them.
written_as() {  # EXPECTED WHAT
  for _ in $(seq 100); do [ "$(stat -c %i "$control")" != "$inode" ] && break; sleep 0.1; done
  [ "$(stat -c %i "$control")" != "$inode" ] || fail "OK did not write $control"
  printf "$1" >"$work/expected.qv3"
  cmp "$work/expected.qv3" "$control" >&2 || {
    od -c "$control" | head -20 >&2
    fail "$2 changed the bytes of $control"
  }
  stop "$scriptdesk"
  scriptdesk=
}

# 1. Open, OK without an edit: the same bytes.
control=$work/mixed.qv3
{
  printf '// CORVELIN QV3 CONTROL\r\n'
  printf "s:='caf\xE9'; t:='caf\xC3\xA9';\r\n"
  printf "x:='"
  for b in $(seq 128 255); do printf "\\x$(printf %02x "$b")"; done
  printf "';\r\n"
} >"$control"
cp "$control" "$work/before.qv3"
inode=$(stat -c %i "$control")
configure "^$control"
# Program file mode: the file box has the focus, Tab reaches Edit.
xdotool key Tab space
wizard=$(window "Evaluate plugin QV/3 wizard")
focus "$wizard"
# From the memo Tab leads past the task list and Add to OK.
xdotool key Tab Tab Tab space
gone "Evaluate plugin QV/3 wizard"
# The file is written after the window goes, to a new file renamed over it.
for _ in $(seq 100); do [ "$(stat -c %i "$control")" != "$inode" ] && break; sleep 0.1; done
[ "$(stat -c %i "$control")" != "$inode" ] || fail "OK did not write $control"
cmp "$work/before.qv3" "$control" >&2 || fail "OK without an edit changed $control"
stop "$scriptdesk"
scriptdesk=

# 2. A line typed above the line with the stray byte: only the new line is
# new, and the script's output stays the same.
control=$work/note.qv3
printf "// CORVELIN QV3 CONTROL\nx:='caf\xE9';\nWRITELN(LENGTH(x));\nWRITE(x);\n" >"$control"
"$bin/qv3" "$control" >"$work/before.out" || fail "qv3 did not run $control"
inode=$(stat -c %i "$control")
configure "^$control"
xdotool key Tab space
wizard=$(window "Evaluate plugin QV/3 wizard")
focus "$wizard"
xdotool key ctrl+Home Down Home Return Up
xdotool type --delay 20 "// note"
xdotool key Tab Tab Tab space
gone "Evaluate plugin QV/3 wizard"
for _ in $(seq 100); do [ "$(stat -c %i "$control")" != "$inode" ] && break; sleep 0.1; done
[ "$(stat -c %i "$control")" != "$inode" ] || fail "OK did not write $control"
printf "// CORVELIN QV3 CONTROL\n// note\nx:='caf\xE9';\nWRITELN(LENGTH(x));\nWRITE(x);\n" >"$work/expected.qv3"
cmp "$work/expected.qv3" "$control" >&2 || fail "a line typed above changed the lines around it in $control"
"$bin/qv3" "$control" >"$work/after.out" || fail "qv3 did not run $control after the edit"
cmp "$work/before.out" "$work/after.out" >&2 || fail "the script's output changed after the edit"
stop "$scriptdesk"
scriptdesk=

# 3. Two deletions that the memo undoes as one step, then line 2 selected
# and dragged with the mouse to the start of line 6: each line is written as
# it was read, line break included, wherever it now stands.
control=$work/moved.qv3
edit "// CORVELIN QV3 CONTROL\r\nx:='caf\xE9';\ny:='caf\xC3\xA9';\rWRITELN(LENGTH(x));\r\nWRITELN(LENGTH(y));\nWRITE(x,y);"
xdotool key ctrl+Home Down Home Right Right Right Right Right Right Right Right BackSpace BackSpace ctrl+z
xdotool key ctrl+Home Down Home shift+Down
# Where the selection is drawn: the rows and first column of the memo's
# highlight colour (blue well above red) above the bottom panel.
sleep 0.5
xwd -silent -id "$wizard" -out "$work/selected.xwd" || fail "no screenshot of the wizard"
read -r left top bottom < <(python3 - "$work/selected.xwd" "$src/tests/xvfb" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from xwdpixels import pixels
width, height, rgb = pixels(sys.argv[1])
xs, ys = [], []
for y in range(height - 80):
    for x in range(width // 2):
        r, g, b = rgb(x, y)
        if b > 150 and r < 120 and b - r > 80:
            xs.append(x)
            ys.append(y)
print(min(xs), min(ys), max(ys)) if xs else print(0, 0, 0)
PY
)
[ "$bottom" -gt "$top" ] || fail "no selection to drag in the wizard's memo"
# Pressed inside the selection, moved in steps (a drag starts after a few
# pixels), released at the left edge of line 6, four lines below: the start
# of that line.
from_y=$(((top + bottom) / 2))
to_y=$((from_y + 4 * (bottom - top + 1)))
xdotool mousemove --window "$wizard" $((left + 6)) "$from_y" mousedown 1
for y in $((from_y + 4)) $((from_y + 8)) $((from_y + 16)) $((from_y + 32)) "$to_y"; do
  sleep 0.1
  xdotool mousemove --window "$wizard" $((left + 2)) "$y"
done
sleep 0.3
xdotool mousemove --window "$wizard" $((left + 1)) "$to_y"
sleep 0.3
xdotool mouseup 1
sleep 0.3
# OK by the mouse: the moved line is used before it is set, so the error
# button may have joined the keyboard's way to OK.
xdotool mousemove --window "$wizard" 595 419 click 1
gone "Evaluate plugin QV/3 wizard"
written_as "// CORVELIN QV3 CONTROL\r\ny:='caf\xC3\xA9';\rWRITELN(LENGTH(x));\r\nWRITELN(LENGTH(y));\nx:='caf\xE9';\nWRITE(x,y);" \
  "undone deletions and a dragged line"

# 4. Lines that read alike: the Windows-1252 one deleted by keys leaves the
# UTF-8 one its bytes; a character cut and pasted into another line keeps
# its byte; a typed comment undone comes back with Ctrl+Y.
control=$work/alike.qv3
edit "// CORVELIN QV3 CONTROL\ns:='caf\xE9';\ns:='caf\xC3\xA9';\nt:='\xE9';\nu:='';\nWRITE(s);\n"
xdotool key ctrl+Home Down Home shift+Down Delete
xdotool key Down Home Right Right Right Right shift+Right ctrl+x Down Home Right Right Right Right ctrl+v
xdotool key ctrl+End
xdotool type --delay 20 "//x"
xdotool key ctrl+z ctrl+y
xdotool key Tab Tab Tab space
gone "Evaluate plugin QV/3 wizard"
written_as "// CORVELIN QV3 CONTROL\ns:='caf\xC3\xA9';\nt:='';\nu:='\xE9';\nWRITE(s);//x\n" \
  "lines that read alike, a moved character or Ctrl+Y"

# 5. Save As with "mine" while mine.qv3 exists: asked about mine.qv3; No
# brings the dialog back, and Cancel there leaves mine.qv3 as it was.
printf 'keep me\r\n' >"$work/mine.qv3"
configure "^"
xdotool key Tab space
save=$(window "Save As")
focus "$save"
xdotool key ctrl+a
xdotool type --delay 20 "$work/mine"
xdotool key Return
question=$(window "Confirm Save As")
focus "$question"
# No is the default answer.
xdotool key Return
gone "Confirm Save As"
save=$(window "Save As")
focus "$save"
xdotool key Escape
gone "Save As"
[ "$(cat "$work/mine.qv3")" = $'keep me\r' ] || fail "mine.qv3 was replaced"
xdotool search --onlyvisible --name "^Evaluate plugin QV/3 wizard\$" >/dev/null 2>&1 && fail "the wizard opened after Cancel"
echo "wizard under Xvfb: files kept byte for byte, with a line typed above an untouched one, after undone deletions and a dragged line, after a line deleted among alike ones and a character moved; Ctrl+Y redid; Save As asked before replacing mine.qv3"
