#!/usr/bin/env bash
# The script wizard as a person meets it, on a real X server (Xvfb) with typed
# keys and clicks (xdotool): lumeta configures a field whose control file is
# not written yet, scriptdesk proposes DOC_0.qv3, the wizard starts it from
# its header, adds the text caption task and the SQL task (two fields stored
# as text, picked through the SQL chooser's popup), shows its error button
# while a broken line is in the memo, and writes the file on OK; Save hands
# it to lumeta. Then lumeta runs the field against cvsql and the row is read
# back from the database with SQLite's own API.
# With QV3_SCREENSHOTS=DIR the screenshots are kept in DIR.
#   wizard-xvfb.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
for tool in Xvfb xdotool xwd python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps)"; exit 77; }
done

work=$(mktemp -d /tmp/scriptdesk-wizard-XXXXXX)
xvfb=
lumeta=
scriptdesk=
cvsql=
stop() {  # PID: ends it and collects it
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  # The editor lumeta started, when a test failed half-way.
  [ -n "$scriptdesk" ] && kill "$scriptdesk" 2>/dev/null
  [ -n "$lumeta" ] && stop "$lumeta"
  [ -n "$cvsql" ] && stop "$cvsql"
  [ -n "$xvfb" ] && stop "$xvfb"
  rm -rf "$work"
}
trap cleanup EXIT
# Also from inside $(...): everything goes to standard error.
fail() {
  {
    echo "FAIL: $*"
    for log in lumeta.err run.err cvsql.err; do
      [ -s "$work/$log" ] && { echo "--- $log"; cat "$work/$log"; }
    done
  } >&2
  exit 1
}

# The document: two text fields with values and the field being configured,
# set to run a program file that is not named yet.
doc=$work/doc.json
cat >"$doc" <<'JSON'
{"pages": [{"width": 5100, "height": 6600}],
 "fields": [
  {"name": "NAME", "rect": [600, 600, 2400, 800], "value": "Ada Lovelace"},
  {"name": "CITY", "rect": [600, 900, 2400, 1100], "value": "St. Mary's Bay"},
  {"name": "NOTE", "rect": [600, 1400, 4600, 1800], "plugin": "evaluate.LMP", "config": "FLAGS: 1EXPR: ^"}
 ]}
JSON
control=$work/doc_0.qv3

# Everything private to the test: the check files, the databases, the pipe.
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config XDG_RUNTIME_DIR=$work/run
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# A sanitizer build: the window system's own lasting allocations are not ours.
export LSAN_OPTIONS="suppressions=$src/tests/xvfb/lsan.supp:use_tls=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
checks=$XDG_DATA_HOME/corvelin/sqlserver

# The SQL service the wizard's SQL task looks for and the script talks to.
"$bin/cvsql" --idle 170 >"$work/cvsql.out" 2>"$work/cvsql.err" &
cvsql=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/corvelin/pipes/SQLServer" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/corvelin/pipes/SQLServer" ] || fail "cvsql did not open its pipe"

source "$src/tests/xvfb/session.sh"
start_xvfb

# A screenshot of one window as NAME.png in the work folder (and in
# $QV3_SCREENSHOTS when set). xwd of the root shows Qt windows black here.
shot() {
  xwd -silent -id "$1" -out "$work/$2.xwd" || fail "no screenshot of $2"
  python3 "$src/tests/xvfb/xwd2png.py" "$work/$2.xwd" "$work/$2.png"
  if [ -n "${QV3_SCREENSHOTS:-}" ]; then
    mkdir -p "$QV3_SCREENSHOTS"
    cp "$work/$2.png" "$QV3_SCREENSHOTS/wizard-$2.png"
  fi
}
# Pixels of the error button's picture (its red disc, 200,30,30) in the
# wizard's bottom panel, below the memo, from an xwd dump.
red_pixels() {
  python3 - "$1" "$src/tests/xvfb" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from xwdpixels import pixels
width, height, rgb = pixels(sys.argv[1])
print(sum(rgb(x, y) == (200, 30, 30) for y in range(height - 80, height) for x in range(width)))
PY
}
# Polls screenshots of the wizard until its error button is shown (or
# hidden): the check runs once a second.
error_button() {  # WINDOW shown|hidden NAME
  local red
  for _ in $(seq 40); do
    xwd -silent -id "$1" -out "$work/poll.xwd" 2>/dev/null || true
    red=$(red_pixels "$work/poll.xwd" 2>/dev/null || echo 0)
    if { [ "$2" = shown ] && [ "$red" -ge 20 ]; } || { [ "$2" = hidden ] && [ "$red" -eq 0 ]; }; then
      shot "$1" "$3"
      return 0
    fi
    sleep 0.25
  done
  shot "$1" "$3"
  fail "the error button is not $2 ($red red pixels, see $3.png)"
}
# A popup (a menu, a drop-down list) is a window of its own without a
# title: the program's one visible window besides those we know.
popup_window() {
  local id=
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --class scriptdesk 2>/dev/null |
      grep -vxF -e "$config" -e "$wizard" -e "${sql:-none}" | head -1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  fail "no popup opened"
}
popup_gone() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --class scriptdesk 2>/dev/null |
      grep -qvxF -e "$config" -e "$wizard" -e "${sql:-none}" || return 0
    sleep 0.1
  done
  fail "the popup did not close"
}
# A click at a place of a window, in the window's own coordinates.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

# 1. lumeta configures the field; scriptdesk comes up on it.
"$bin/lumeta" configure "$doc" NOTE >"$work/lumeta.out" 2>"$work/lumeta.err" &
lumeta=$!
config=$(window "EVALUATE PLUGIN file $doc")
scriptdesk=$(xdotool getwindowpid "$config")
focus "$config"
shot "$config" configuration
# Program file mode: the file box has the focus, Tab reaches Edit.
xdotool key Tab space

# 2. The file does not exist: the save dialog proposes DOC_0.qv3.
save=$(window "Save As")
focus "$save"
shot "$save" save-dialog
xdotool key Return
gone "Save As"
wizard=$(window "Evaluate plugin QV/3 wizard")
focus "$wizard"
shot "$wizard" new-file
[ ! -e "$control" ] || fail "the control file was written before OK"

# 3. The text caption task is selected at the start: Add, and pick NAME.
click "$wizard" 340 428
chooser=$(window "Text caption")
focus "$chooser"
xdotool key Down Up
shot "$chooser" text-caption-chooser
xdotool key Return
gone "Text caption"

# The SQL task from the task list, then Add.
sql=
click "$wizard" 158 428
popup_window >/dev/null
xdotool key Down Down Down Return
popup_gone
click "$wizard" 340 428
sql=$(window "SQL database creation tasks ")
focus "$sql"
# The database and table names keep their proposals; past OK and Cancel
# the field list takes the keys: Space opens the popup of the first field,
# the second item includes it as text; the same for the second field.
xdotool key Tab Tab Tab Tab
shot "$sql" sql-chooser-list
xdotool key space
popup=$(popup_window)
shot "$popup" sql-chooser-popup
xdotool key Down Down Return
popup_gone
xdotool key Down space
popup_window >/dev/null
xdotool key Down Down Return
popup_gone
shot "$sql" sql-chooser
xdotool key shift+Tab shift+Tab space
gone "SQL database creation tasks "

# 4. A broken line at the end of the memo: the error button comes up.
focus "$wizard"
click "$wizard" 400 200
xdotool key ctrl+End Return
xdotool type --delay 20 'total:=(1+;'
error_button "$wizard" shown error-button
# Its click shows the compiler's message.
click "$wizard" 410 419
box=$(window "Error")
shot "$box" error-message
focus "$box"
xdotool key Return
gone "Error"
focus "$wizard"
# The line goes again, and so does the button.
xdotool key End shift+Home BackSpace BackSpace
error_button "$wizard" hidden no-error-button

# 5. OK writes the file; Save in the configuration window hands it on.
# From the memo Tab leads past the task list and Add to OK.
xdotool key Tab Tab Tab space
gone "Evaluate plugin QV/3 wizard"
# The window goes before the file is written: wait for it.
for _ in $(seq 100); do [ -f "$control" ] && break; sleep 0.1; done
[ -f "$control" ] || fail "OK did not write $control"
focus "$config"
# Edit has the focus again: browse, Help, Save.
xdotool key Tab Tab Tab space
for _ in $(seq 200); do kill -0 "$lumeta" 2>/dev/null || break; sleep 0.1; done
kill -0 "$lumeta" 2>/dev/null && fail "lumeta still runs after Save"
code=0
wait "$lumeta" || code=$?
lumeta=
scriptdesk=
[ "$code" -eq 0 ] || fail "lumeta configure exited $code"
grep -qF "%executing SCRIPTDESK" "$work/lumeta.err" || fail "lumeta did not start scriptdesk"
expected="FLAGS: 1EXPR: ^$control"
grep -qxF "$expected" "$work/lumeta.out" || fail "lumeta printed [$(cat "$work/lumeta.out")], not [$expected]"
grep -qF "\"config\": \"$expected\"" "$doc" || fail "the document does not hold the new configuration"
# Nothing of the checks is left behind.
leftover=$(find "$checks" -name '*.tmp' 2>/dev/null)
[ -z "$leftover" ] || fail "check files left: $leftover"

# The written file: the header for NOTE, the caption at NAME, the SQL
# table of NAME and CITY as text, and not the broken line.
python3 - "$control" <<'PY' || fail "the control file is not what the wizard showed"
import re, sys
text = open(sys.argv[1], encoding='utf-8', newline='').read()
if not text.endswith('\r\n') or text.replace('\r\n', '').count('\n') or text.replace('\r\n', '').count('\r'):
    sys.exit('the lines do not all end in CR LF')
lines = text.split('\r\n')
def has(*want):
    for i in range(len(lines) - len(want) + 1):
        if lines[i:i + len(want)] == list(want):
            return True
    sys.exit('missing: %r' % (want,))
if lines[0] != '// CORVELIN QV3 CONTROL':
    sys.exit('first line %r' % lines[0])
if not re.fullmatch(r'// Lumeta scripting control generated by Evaluate wizard '
                    r'(Mon|Tue|Wed|Thu|Fri|Sat|Sun) \d\d-[A-Z][a-z]{2}-\d{4} \d\d:\d\d:\d\d', lines[3]):
    sys.exit('date line %r' % lines[3])
has('// Publish location of the evaluate plugin field', 'fieldname:="NOTE";',
    'xpos:=fieldLeft(fieldname);', 'ypos:=fieldTop(fieldname);', 'width:=fieldWidth(fieldname);')
has('// Display text caption', 'fieldname:="NAME";', 'xpos:=FieldLeft(fieldname);',
    'ypos:=FieldTop(fieldname);', "font(12,'Arial','bold');      // select font",
    "text(xpos,ypos,'example text');// add text caption")
has('L:=[', '%  CREATE TABLE Test (', '%    __ID INTEGER PRIMARY KEY AUTOINCREMENT,',
    '%    _NAME TEXT,', '%    _CITY TEXT);', '];')
has("db:=sql('TEST.SQLITE');")
has('%  INSERT INTO Test (', '%    _NAME,', '%    _CITY) VALUES (', '];')
has('list_add(LX,quote(fieldvalue("NAME"))+",");', 'list_add(LX,quote(fieldvalue("CITY"))+");");')
has('sql_free(db);')
if any('total:=' in line for line in lines):
    sys.exit('the broken line was written')
PY

# 6. The field runs its new control file against cvsql.
code=0
env -u DISPLAY "$bin/lumeta" run "$doc" --out "$work/pages" >"$work/run.out" 2>"$work/run.err" || code=$?
[ "$code" -eq 0 ] || fail "lumeta run exited $code"
grep -qxF "Created new database/table" "$work/run.err" || fail "the script did not create the table"
if command -v tesseract >/dev/null; then
  # The caption the text task drew at NAME, read back off the page.
  tesseract "$work/pages/page-001.png" "$work/page" >/dev/null 2>&1 || true
  grep -q "example text" "$work/page.txt" || fail "the page does not show the caption: $(cat "$work/page.txt")"
fi
# The service ends cleanly on SIGTERM (in a sanitizer build, with nothing leaked).
kill "$cvsql"
code=0
wait "$cvsql" || code=$?
cvsql=
[ "$code" -eq 0 ] || fail "cvsql exited $code"
# The row, read with SQLite's own API.
rows=$(python3 - "$checks/TEST.SQLITE" <<'PY'
import sqlite3, sys
db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)
print(db.execute('SELECT _NAME, _CITY FROM Test ORDER BY __ID').fetchall())
PY
) || fail "the database cannot be read"
[ "$rows" = "[('Ada Lovelace', \"St. Mary's Bay\")]" ] || fail "the table holds $rows"
echo "wizard under Xvfb: $control written, saved, run; Test holds $rows"
