# What the scripts that drive windows on Xvfb share; sourced. The sourcing
# script has set $work and defines fail (it may run inside $(...): it
# reports on standard error and exits).

# A free display: Xvfb picks the number and writes it to the descriptor.
# Sets xvfb (its process) and DISPLAY.
start_xvfb() {
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
  export DISPLAY=":$(cat "$work/display")"
}

# The visible window with this exact title (at most 30 s).
window() {
  local id
  id=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
  [ -n "$id" ] || fail "no window \"$1\" appeared"
  echo "$id"
}
# Waits until the window is gone (at most 20 s).
gone() {
  for _ in $(seq 200); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "the window \"$1\" did not close"
}
# Gives the window the keyboard: there is no window manager on this display.
focus() { xdotool windowfocus --sync "$1"; }
