#!/usr/bin/env bash
# The wizard's copy and paste and its save as a person meets them on a real
# X server (Xvfb) with typed keys (xdotool): a UTF-8 line copied and pasted
# below a Windows-1252 line that reads alike keeps its own bytes and break
# through the X clipboard; the save removes what a killed save left beside
# the control file, and nothing else; a kill while the wizard is open ends
# the program by the signal with the control file as it was saved and no
# file of the editor's left.
#   wizard-stop-xvfb.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/tests/scriptdesk/wizardsession.sh"

doc=$work/doc.json
echo '{}' >"$doc"
control=$work/total.qv3
printf "x:='\xe9';\r\ny:='\xc3\xa9';\nx:='\xc3\xa9';\n" >"$control"
printf 'field1=NOTE\r\nexpression=^%s\r\nflags=2\r\n' "$control" >"$doc:paramNOTE"
# What a save killed while it wrote left, and what is not such a file.
dead=$(sh -c 'echo $$')
left=".replace-$dead-k1lled"
printf 'unsaved text' >"$work/$left"
printf 'mine' >"$work/.replace-Ab12Cd"
"$bin/scriptdesk" "$doc" NOTE >"$work/scriptdesk.out" 2>"$work/scriptdesk.err" &
scriptdesk=$!
config=$(window "EVALUATE PLUGIN file $doc")
focus "$config"
# Program file mode: the file box has the focus, Tab reaches Edit.
xdotool key Tab space
wizard=$(window "Evaluate plugin QV/3 wizard")
focus "$wizard"
# The third line copied, and pasted on a new last line.
xdotool key ctrl+Home Down Down Home shift+End ctrl+c End Return ctrl+v
# From the memo Tab leads past the task list and Add to OK.
xdotool key Tab Tab Tab space
gone "Evaluate plugin QV/3 wizard"
expected=$(printf "x:='\xe9';\r\ny:='\xc3\xa9';\nx:='\xc3\xa9';\nx:='\xc3\xa9';\n" | od -An -tx1)
[ "$(od -An -tx1 "$control")" = "$expected" ] || fail "the pasted line was written as $(od -An -c "$control")"
[ ! -e "$work/$left" ] || fail "the save left what a killed save left"
[ "$(cat "$work/.replace-Ab12Cd")" = mine ] || fail "the save removed a file of another name"

# The wizard again, a line typed, and a kill.
focus "$config"
xdotool key space
wizard=$(window "Evaluate plugin QV/3 wizard")
focus "$wizard"
xdotool key ctrl+End Return
xdotool type --delay 20 "z:=1;"
kill -TERM "$scriptdesk"
code=0
wait "$scriptdesk" || code=$?
scriptdesk=
[ "$code" -eq $((128 + 15)) ] || fail "scriptdesk ended with $code, not by SIGTERM"
[ "$(od -An -tx1 "$control")" = "$expected" ] || fail "the kill changed $control"
extra=$(cd "$work" && find . -name '.replace-[0-9]*' -o -path './home/data/*' -type f)
[ -z "$extra" ] || fail "left behind: $extra"
echo "wizard under Xvfb: a pasted line kept its bytes, the save swept a killed save's file, a kill ended the program unsaved"
