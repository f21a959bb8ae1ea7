#!/usr/bin/env bash
# The wizard's OK asks before writing over a control file that is no longer
# the one it read, as a person meets it on a real X server (Xvfb) with typed
# keys (xdotool): while the wizard is open a link to another file is put in
# the control file's place. OK asks "Confirm Save"; Cancel, the default,
# brings the wizard back and leaves both files as they are; Yes replaces the
# link itself, and the file it led to keeps its text.
#   wizard-save-xvfb.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/tests/scriptdesk/wizardsession.sh"

doc=$work/doc.json
echo '{}' >"$doc"
control=$work/total.qv3
victim=$work/victim.txt
printf '// CORVELIN QV3 CONTROL\r\nx:=1;\r\n' >"$control"
printf 'victim\n' >"$victim"
printf 'field1=NOTE\r\nexpression=^%s\r\nflags=2\r\n' "$control" >"$doc:paramNOTE"
"$bin/scriptdesk" "$doc" NOTE >"$work/scriptdesk.out" 2>"$work/scriptdesk.err" &
scriptdesk=$!
config=$(window "EVALUATE PLUGIN file $doc")
focus "$config"
# Program file mode: the file box has the focus, Tab reaches Edit.
xdotool key Tab space
wizard=$(window "Evaluate plugin QV/3 wizard")
focus "$wizard"
xdotool key ctrl+End Return
xdotool type --delay 20 "y:=2;"
rm "$control"
ln -s "$victim" "$control"

# From the memo Tab leads past the task list and Add to OK.
xdotool key Tab Tab Tab space
question=$(window "Confirm Save")
focus "$question"
# Cancel is the default answer.
xdotool key Return
gone "Confirm Save"
wizard=$(window "Evaluate plugin QV/3 wizard")
[ -L "$control" ] || fail "Cancel did not leave the link in place"
[ "$(cat "$victim")" = victim ] || fail "Cancel wrote into $victim"

# OK again, and Yes.
focus "$wizard"
xdotool key space
question=$(window "Confirm Save")
focus "$question"
xdotool key alt+y
gone "Evaluate plugin QV/3 wizard"
for _ in $(seq 100); do [ -L "$control" ] || break; sleep 0.1; done
[ ! -L "$control" ] || fail "Yes did not replace the link"
[ "$(cat "$victim")" = victim ] || fail "Yes wrote into $victim"
grep -q '^x:=1;' "$control" && grep -q '^y:=2;' "$control" || fail "the memo was not written to $control"
echo "wizard under Xvfb: OK asked before writing over a link put in the control file's place; Cancel kept both files, Yes replaced the link"
