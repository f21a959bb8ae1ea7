#!/usr/bin/env bash
# packinstall as a person runs it, on a real X server (Xvfb): a host program
# `lumeta` stands first on the search path, so the installer proposes its
# folder; Next is clicked through (xdotool) and the package lands there.
# Then every installed file is checked against the package, qv3 runs from the
# install folder and the real lumeta, put in place of the stand-in, runs a
# field through the installed evaluate.LMP. The finished page is
# photographed; with QV3_SCREENSHOTS=DIR the picture is kept there. Last, an
# update killed (SIGKILL) while it puts its files in place, its swaps slowed
# by strace, is settled by the next run.
#   packinstall-xvfb.sh BIN_DIR PACKAGE.zip SOURCE_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
package=$2
src=$3
for tool in Xvfb xdotool xwd python3 strace; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps)"; exit 77; }
done

work=$(mktemp -d /tmp/packinstall-xvfb-XXXXXX)
xvfb=
installer=
# Ends the processes running the program file $1: the SQL service the
# installed qv3 starts outlives it, and an installer strace was running
# stays when strace is ended.
# One find: a process per /proc entry takes minutes on a loaded machine.
end_program() {
  local p target
  while IFS=' ' read -r p target; do
    [ "$target" = "$1" ] && kill "${p#/proc/}" 2>/dev/null
  done < <(find /proc -mindepth 2 -maxdepth 2 -name exe -printf '%h %l\n' 2>/dev/null)
  return 0
}
stop_service() { [ -z "${host:-}" ] || end_program "$host/cvsql"; }
cleanup() {
  [ -n "$installer" ] && kill "$installer" 2>/dev/null && wait "$installer" 2>/dev/null
  stop_service
  end_program "$work/packinstall"
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -s "$work/err" ] && cat "$work/err"; exit 1; }
# Waits up to a minute for a process of ours to end; its status in $ended.
ended=
ends() {
  local until=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$until" ]; do
    if ! kill -0 "$1" 2>/dev/null; then
      wait "$1" 2>/dev/null && ended=0 || ended=$?
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# The host's folder, a blank in its name, with a stand-in host program.
host="$work/Lumeta host"
mkdir -p "$host" "$work/home" "$work/run"
chmod 700 "$work/run"
printf '#!/bin/sh\nexit 0\n' >"$host/lumeta"
chmod 755 "$host/lumeta"
export PATH="$host:$PATH"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export XDG_RUNTIME_DIR="$work/run"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# A sanitizer build: the window system's own lasting allocations are not ours.
export LSAN_OPTIONS="suppressions=$src/tests/xvfb/lsan.supp:use_tls=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# A free display: Xvfb picks the number and writes it to the descriptor.
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
export DISPLAY=":$(cat "$work/display")"

# The program file alone: no package beside it.
cp "$bin/packinstall" "$work/packinstall"
(cd "$work" && exec ./packinstall) >"$work/out" 2>"$work/err" &
installer=$!
win=$(timeout 30 xdotool search --sync --onlyvisible --name '^Corvelin UPDATE  - QV3/OCR$' 2>/dev/null | head -1) || true
[ -n "$win" ] || fail "the installer's window did not appear"

# A digest of the page: the pixels between the picture columns (170 wide).
page() {
  xwd -silent -id "$win" -out "$work/page.xwd" 2>/dev/null || return 0
  python3 - "$work/page.xwd" <<'PY'
import hashlib, struct, sys
data = open(sys.argv[1], 'rb').read()
h = struct.unpack('>25I', data[:100])
width, height, step, line = h[4], h[5], h[11] // 8, h[12]
pixels = data[h[0] + 12 * h[19]:]
digest = hashlib.md5()
for y in range(height):
    digest.update(pixels[y * line + 170 * step:y * line + (width - 170) * step])
print(digest.hexdigest())
PY
}
# Waits until the page differs from $1 and then holds still; prints its
# digest. A second test (a command) may have to hold as well.
wait_page() {
  local before=$1 previous= now still=0 until=$((SECONDS + 60))
  shift
  while [ "$SECONDS" -lt "$until" ]; do
    now=$(page)
    if [ -n "$now" ] && [ "$now" != "$before" ] && [ "$now" = "$previous" ] && { [ $# -eq 0 ] || "$@"; }; then
      still=$((still + 1))
      [ "$still" -ge 2 ] && { echo "$now"; return 0; }
    else
      still=0
    fi
    previous=$now
    sleep 0.2
  done
  return 1
}
# "Next" (later "Cancel", "Finish"): the button at the foot of the right column.
click_button() {
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove --window "$win" $((WIDTH - 85)) $((HEIGHT - 25)) click 1
  # Away from the button again, so its hover look is not taken for a page.
  xdotool mousemove 0 0
}
# The last entry of the package is in place (each file is renamed there
# whole once verified).
last_entry() {
  python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).namelist()[-1])' "$package"
}
last_name=$(last_entry)
last_in_place() { [ -e "$host/$last_name" ]; }

welcome=$(wait_page "") || fail "the welcome page did not settle"
click_button
proposed=$(wait_page "$welcome") || fail "the folder page did not come"
# A double click on Next: the first click starts the copying, the second
# must not stop it half-way but ask.
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove --window "$win" $((WIDTH - 85)) $((HEIGHT - 25)) click --repeat 2 --delay 150 1
xdotool mousemove 0 0
question=
for _ in $(seq 100); do
  question=$(xdotool search --onlyvisible --name '^Corvelin UPDATE  - QV3/OCR$' 2>/dev/null | grep -vx "$win" | head -1) || true
  [ -n "$question" ] && break
  sleep 0.1
done
[ -n "$question" ] || fail "a double click on Next did not ask before cancelling the copy"
kill -0 "$installer" 2>/dev/null || fail "the installer ended on a double click on Next"
# No, the question's default: the copying goes on.
eval "$(xdotool getwindowgeometry --shell "$question")"
xdotool mousemove --window "$question" $((WIDTH / 2)) 5 sleep 0.2 key Escape
xdotool mousemove 0 0
for _ in $(seq 100); do
  xdotool search --onlyvisible --name '^Corvelin UPDATE  - QV3/OCR$' 2>/dev/null | grep -qvx "$win" || break
  sleep 0.1
done
finished=$(wait_page "$proposed" last_in_place) || fail "the copying did not finish"

xwd -silent -id "$win" -out "$work/finished.xwd"
python3 "$src/tests/xvfb/xwd2png.py" "$work/finished.xwd" "$work/finished.png"
if [ -n "${QV3_SCREENSHOTS:-}" ]; then
  mkdir -p "$QV3_SCREENSHOTS"
  cp "$work/finished.png" "$QV3_SCREENSHOTS/packinstall-finished.png"
fi
# The summary, read back off the picture when the OCR program is there.
if command -v tesseract >/dev/null; then
  # One thread: on a loaded machine the engine's waiting threads take minutes.
  OMP_THREAD_LIMIT=1 tesseract "$work/finished.png" "$work/finished" >/dev/null 2>&1 || true
  grep -q "update complete" "$work/finished.txt" ||
    fail "the finished page does not read \"update complete\": $(cat "$work/finished.txt")"
fi

click_button
for _ in $(seq 100); do kill -0 "$installer" 2>/dev/null || break; sleep 0.2; done
kill -0 "$installer" 2>/dev/null && fail "the installer did not end on Finish"
code=0
wait "$installer" || code=$?
installer=
[ "$code" -eq 0 ] || fail "the installer exited $code"

# Every entry as the package holds it: folders, contents by CRC-32, permission
# bits, and the bytes of the build's own file (the README from the sources);
# the SQL service and the README among them; nothing else in the folder but
# the host program.
python3 - "$package" "$host" "$bin" "$src" <<'PY' || fail "the installed files differ from the package"
import os, stat, sys, zipfile, zlib
package, host, bin_dir, src = sys.argv[1:5]
bad = []
names = set()
for need in ('cvsql', 'README.md', 'qv3', 'scriptdesk'):
    if not os.path.isfile(os.path.join(host, need)):
        bad.append(need + ': not installed')
for info in zipfile.ZipFile(package).infolist():
    path = os.path.join(host, info.filename)
    names.add(info.filename.rstrip('/'))
    if info.is_dir():
        if not os.path.isdir(path):
            bad.append(info.filename + ': no folder')
        continue
    if not os.path.isfile(path) or os.path.islink(path):
        bad.append(info.filename + ': no file')
        continue
    with open(path, 'rb') as f:
        crc = zlib.crc32(f.read())
    if crc != info.CRC:
        bad.append('%s: CRC %08X, the package %08X' % (info.filename, crc, info.CRC))
    built = os.path.join(src if info.filename == 'README.md' else bin_dir, info.filename)
    with open(path, 'rb') as f, open(built, 'rb') as g:
        if f.read() != g.read():
            bad.append('%s: differs from %s' % (info.filename, built))
    mode = (info.external_attr >> 16) & 0o777
    if stat.S_IMODE(os.stat(path).st_mode) != mode:
        bad.append('%s: mode %o, the package %o' % (info.filename, stat.S_IMODE(os.stat(path).st_mode), mode))
for root, dirs, files in os.walk(host):
    for name in dirs + files:
        rel = os.path.relpath(os.path.join(root, name), host)
        if rel not in names and rel != 'lumeta':
            bad.append(rel + ': not in the package')
print('%d entries checked' % len(names))
for b in bad:
    print('  ' + b)
sys.exit(1 if bad else 0)
PY

# qv3 from the install folder.
printf "WRITELN('hello from ', 'the install folder');\n" >"$work/hello.qv3"
out=$(timeout 60 "$host/qv3" "$work/hello.qv3") || fail "the installed qv3 failed"
[ "$out" = "hello from the install folder" ] || fail "the installed qv3 printed [$out]"

# The installed qv3 started by name through the search path, from a folder
# that holds a file named qv3 and a window module of its own: its dialogs
# come from the install folder (a question left alone answers its default).
mkdir -p "$work/byname"
printf 'not the program\n' >"$work/byname/qv3"
printf 'not a module\n' >"$work/byname/qv3dialogs.so"
printf "WRITELN('answer ', QUERY('Go on?', 700, FALSE));\n" >"$work/byname/ask.qv3"
out=$(cd "$work/byname" && PATH="$host:$PATH" timeout 60 qv3 ask.qv3 2>"$work/byname.err") ||
  { cat "$work/byname.err"; fail "the installed qv3 started by name failed"; }
[ "$out" = "answer FALSE" ] || fail "the installed qv3 started by name printed [$out]"
! grep -qE "could not be loaded|No display" "$work/byname.err" ||
  fail "the installed qv3 started by name said: $(cat "$work/byname.err")"

# SQL in the installed system: without a display the installed qv3 starts the
# SQL service from its own folder, and the database is made.
printf "DB := SQL('INSTALLED.SQLITE');\nWRITELN('exists: ', SQL_TABLEEXISTS(DB, 'none'));\n" >"$work/sql.qv3"
out=$(cd "$work" && env -u DISPLAY timeout 60 "$host/qv3" "$work/sql.qv3" 2>"$work/sql.err") ||
  { cat "$work/sql.err"; fail "the installed qv3 could not use SQL"; }
stop_service
[ "$out" = "exists: FALSE" ] || { cat "$work/sql.err"; fail "SQL from the installed qv3 printed [$out]"; }
[ -f "$XDG_DATA_HOME/corvelin/sqlserver/INSTALLED.SQLITE" ] || fail "the installed SQL service made no database"

# The installed plug-ins, in the real host put where the stand-in was: the
# host loads the plug-ins from the plugins folder beside itself.
cp "$bin/lumeta" "$host/lumeta"
cat >"$work/doc.json" <<'JSON'
{"pages": [{"width": 5100, "height": 6600}],
 "fields": [{"name": "QTY", "rect": [600, 600, 2400, 900], "value": "6"},
            {"name": "TOTAL", "rect": [600, 1000, 2400, 1300], "plugin": "evaluate.LMP",
             "config": "FLAGS: 8EXPR: STRTOFLOATDEF(FIELDVALUE('QTY'), 0) * 7"}]}
JSON
out=$(timeout 60 "$host/lumeta" run "$work/doc.json" 2>"$work/lumeta.err") || { cat "$work/lumeta.err"; fail "lumeta run failed"; }
python3 -c 'import json, sys; v = json.loads(sys.argv[1]); sys.exit(0 if v.get("TOTAL") == "42" else 1)' "$out" ||
  { cat "$work/lumeta.err"; fail "lumeta printed $out"; }
# kill while the elevated run copies: the copy is given up at once, its
# temporary files and the folders it made go, and the program ends by the
# signal; the folder is as it was.
stopped="$work/stopped"
mkdir -p "$stopped"
printf 'the host\n' >"$stopped/lumeta"
"$work/packinstall" "$stopped/" >"$work/out" 2>"$work/err" &
installer=$!
until=$((SECONDS + 60))
while [ "$SECONDS" -lt "$until" ]; do
  [ -n "$(find "$stopped" -name '.packinstall-*' -print -quit)" ] && break
  sleep 0.01
done
[ -n "$(find "$stopped" -name '.packinstall-*' -print -quit)" ] || fail "the stopped copy wrote no temporary file"
kill -TERM "$installer"
ends "$installer" || fail "the stopped installer did not end on SIGTERM"
status=$ended
installer=
[ "$status" = 143 ] || fail "the stopped installer ended with $status, not by SIGTERM"
left=$(cd "$stopped" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./lumeta " ] || fail "the stopped copy left: $left"

# kill -9 while an update puts its files in place: strace kills the
# installer as it makes the middle one of its swaps (each file's one
# renameat2), so some files are new and others old. The next run finishes
# or undoes that update before its own, and the folder then holds the
# package whole, with nothing hidden left.
killed="$work/killed"
mkdir -p "$killed"
printf 'the host\n' >"$killed/lumeta"
# An older install: every file of the package there, with other bytes.
python3 - "$package" "$killed" <<'PY'
import os, sys, zipfile
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    path = os.path.join(sys.argv[2], info.filename)
    if info.is_dir():
        os.makedirs(path, exist_ok=True)
    else:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            f.write('old ' + info.filename + '\n')
PY
# "NEW OLD HIDDEN": how many of the package's files are new, how many old,
# and how many hidden names of the installer stand in the folder.
count_files() {
  python3 - "$package" "$killed" <<'PY'
import os, sys, zipfile
package, folder = sys.argv[1:3]
new = old = 0
for info in zipfile.ZipFile(package).infolist():
    if info.is_dir():
        continue
    path = os.path.join(folder, info.filename)
    try:
        with open(path, 'rb') as f:
            start = f.read(4)
        size = os.path.getsize(path)
    except OSError:
        continue
    if start == b'old ':
        old += 1
    elif size == info.file_size:
        new += 1
hidden = sum(1 for root, dirs, files in os.walk(folder) for n in dirs + files if n.startswith('.packinstall'))
print(new, old, hidden)
PY
}
files=$(python3 -c 'import sys, zipfile; print(sum(not i.is_dir() for i in zipfile.ZipFile(sys.argv[1]).infolist()))' "$package")
status=0
timeout 120 strace -f -o /dev/null -e inject=renameat2:signal=KILL:when=$((files / 2 + 1)) \
  "$work/packinstall" "$killed/" >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 137 ] || fail "the update was not killed while it put its files in place (status $status)"
read -r new old hidden < <(count_files)
[ "$new" -ge 1 ] && [ "$old" -ge 1 ] || fail "the killed update left $new new and $old old files, not some of each"
[ -f "$killed/.packinstall-journal" ] || fail "the killed update left no record"
"$work/packinstall" "$killed/" >"$work/out" 2>"$work/err" &
installer=$!
whole=
until=$((SECONDS + 120))
while [ "$SECONDS" -lt "$until" ]; do
  read -r new old hidden < <(count_files)
  [ "$old" -eq 0 ] && [ "$hidden" -eq 0 ] && [ "$new" -gt 0 ] && { whole=yes; break; }
  sleep 0.1
done
[ -n "$whole" ] || fail "after the next run the folder holds $new new and $old old files and $hidden hidden names"
kill -TERM "$installer"
ends "$installer" || fail "the installer that settled the killed update did not end on SIGTERM"
installer=

echo "packinstall under Xvfb: installed into the host's folder, verified, and run from there; a stopped copy left nothing; a killed update was settled by the next run"
