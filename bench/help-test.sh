#!/usr/bin/env bash
# Every benchmark program and script answers --help and -h with its usage
# line and exits 0 without measuring, refuses an argument it cannot use
# (exit 2), and leaves nothing in the temporary folder.
set -u
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp
failed=0
fail() { echo "FAIL: $*"; failed=1; }
for bench in "$@"; do
  name=$(basename "$bench")
  for flag in --help -h; do
    out=$(timeout 60 "$bench" "$flag" 2>&1)
    rc=$?
    [ "$rc" -eq 0 ] || fail "$name $flag exits $rc"
    case $out in "usage: $name"*) ;; *) fail "$name $flag says: $out" ;; esac
  done
  case $name in
    bench_dotmatrix | bench_tables | bench_scriptdesk_start | bench_scriptdesk_save) bad=(ten) ;;
    bench_installer) bad=(package.zip many) ;;
    bench_sql) bad=(extra) ;;
    # The scripts: run, run.py, chains.py, resourcedraws.
    run | *.py | resourcedraws) bad=(ten) ;;
    *) continue ;;
  esac
  out=$(timeout 60 "$bench" "${bad[@]}" 2>&1)
  rc=$?
  [ "$rc" -eq 2 ] || fail "$name ${bad[*]} exits $rc: $out"
done
left=$(ls -A "$tmp")
[ -z "$left" ] || fail "left in the temporary folder: $left"
[ "$failed" -eq 0 ] && echo "$# benchmarks answer --help"
exit "$failed"
