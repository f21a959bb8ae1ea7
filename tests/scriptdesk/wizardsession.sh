# What the wizard's Xvfb scripts that run scriptdesk alone share, sourced
# after `src` is set: the tools they need (else exit 77, a skip), a work
# folder `work` with its own home, the X server, and `stop`, `fail` and a
# clean end that stops `scriptdesk` and the server whatever happens.
for tool in Xvfb xdotool cmp; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps)"; exit 77; }
done

work=$(mktemp -d /tmp/scriptdesk-xvfb-XXXXXX)
xvfb=
scriptdesk=
stop() {  # PID: ends it and collects it
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  [ -n "$scriptdesk" ] && stop "$scriptdesk"
  [ -n "$xvfb" ] && stop "$xvfb"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -s "$work/scriptdesk.err" ] && { echo "--- scriptdesk.err"; cat "$work/scriptdesk.err"; } >&2
  exit 1
}

mkdir -p "$work/home"
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export LSAN_OPTIONS="suppressions=$src/tests/xvfb/lsan.supp:use_tls=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

source "$src/tests/xvfb/session.sh"
start_xvfb
