#!/usr/bin/env bash
# The wizard keeps what it did not change, as a person meets it on a real X
# server (Xvfb) with typed keys (xdotool): scriptdesk opens an existing
# control file whose lines hold a Windows-1252 byte beside UTF-8 text and
# every byte from 0x80 to 0xFF; Edit, then OK without an edit, leaves the
# file byte for byte as it was. Then Save As with the name of an existing
# script typed without ".qv3" asks before replacing it, and No replaces
# nothing.
#   wizard-bytes-xvfb.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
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

# 3. Save As with "mine" while mine.qv3 exists: asked about mine.qv3; No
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
echo "wizard under Xvfb: files kept byte for byte, with a line typed above an untouched one; Save As asked before replacing mine.qv3"
