#!/bin/sh
# A walked tree changed between the walk and the conversion, at that very moment (a test build's
# pause, PIXCONV_TEST_PAUSE): a folder swapped for a link to a victim folder, or a file for a link
# to a victim file. artkit must refuse the file by name with status 1 and leave the victim as it
# was (its bytes, inode and time); the tree's file not swapped is converted as usual. And between
# the read of a file and the write of its output (PIXCONV_TEST_PAUSE_AT=before-write): the output
# goes to the folder that was read, wherever it is now, never through the link.
#
#   walk_swap_test.sh ARTKIT_WITH_PAUSE ARTKIT SAMPLE.art
set -eu
paused=$1 released=$2 sample=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The pause is in the test build alone (without it every case would wait out its timeout).
grep -q PIXCONV_TEST_PAUSE "$paused" || { echo "FAIL: the test build $paused has no pause"; exit 1; }
! grep -q PIXCONV_TEST_PAUSE "$released" || fail "the released artkit has the test pause in it"

identity() { stat -c '%i %y %s' "$1"; }

# run CASE SWAP EXPECTED_MESSAGE COMMAND...: runs the test build's COMMAND on a fresh tree, swaps at the pause as
# SWAP says (none; folder, deep, file: for a link; replaced: for another folder), and checks the
# outcome.
run() {
  case_name=$1 swap=$2 message=$3
  shift 3
  rm -rf "$work/t"
  mkdir -p "$work/t/tree/sub/deeper" "$work/t/victim/deeper" "$work/t/other" "$work/t/decoy"
  for f in tree/sub/s.art tree/sub/deeper/d.art tree/top.art victim/s.art victim/deeper/d.art decoy/s.art; do
    cp "$sample" "$work/t/$f"
  done
  before=$(identity "$work/t/victim/s.art")
  before_decoy=$(identity "$work/t/decoy/s.art")
  before_deep=$(identity "$work/t/victim/deeper/d.art")
  mkfifo "$work/t/pause"
  (cd "$work/t" && PIXCONV_TEST_PAUSE=pause PIXCONV_TEST_PAUSE_AT=${moment:-after-walk} exec "$paused" "$@" -r -j1 tree >stdout 2>err) &
  pid=$!
  # The FIFO's open returns once artkit waits at the pause (the walk done); artkit goes on when it
  # is closed, after the swap. A run that never pauses (it failed first) ends the wait.
  case $swap in
    none) swap_command=true ;;
    folder) swap_command='mv tree/sub other/sub && ln -s ../victim tree/sub' ;;
    deep) swap_command='mv tree/sub/deeper other/deeper && ln -s ../../victim/deeper tree/sub/deeper' ;;
    file) swap_command='rm tree/sub/s.art && ln -s ../../victim/s.art tree/sub/s.art' ;;
    replaced) swap_command='mv tree/sub other/sub && mv decoy tree/sub' ;;
  esac
  (cd "$work/t" && timeout 60 sh -c "exec 3>pause && $swap_command") || fail "$case_name: artkit did not pause"
  status=0
  wait "$pid" || status=$?
  [ "$(identity "$work/t/victim/s.art")" = "$before" ] || fail "$case_name: victim/s.art was rewritten"
  [ "$(identity "$work/t/victim/deeper/d.art")" = "$before_deep" ] || fail "$case_name: victim/deeper/d.art was rewritten"
  cmp -s "$sample" "$work/t/victim/s.art" || fail "$case_name: victim/s.art changed"
  decoy=$work/t/decoy/s.art
  [ "$swap" = replaced ] && decoy=$work/t/tree/sub/s.art
  [ "$(identity "$decoy")" = "$before_decoy" ] || fail "$case_name: the folder put in the walked one's place was written"
  if [ "$swap" = none ] || [ -n "${moment:-}" ]; then
    [ "$status" = 0 ] || fail "$case_name: status $status, not 0: $(cat "$work/t/err")"
  else
    [ "$status" = 1 ] || fail "$case_name: status $status, not 1"
    grep -qF "$message" "$work/t/err" || fail "$case_name: no '$message' in: $(cat "$work/t/err")"
  fi
  grep -q "^artkit: tree/top.art:" "$work/t/err" && fail "$case_name: the file not swapped was refused"
  rm -f "$work/t/pause"
}

swapped_folder="its folder is no longer the one walked"
became_link="it became a link during the run: not followed"
run "no swap, in place" none "" convert
run "no swap, -o" none "" convert -o out
run "folder swapped, in place" folder "tree/sub/s.art: $swapped_folder" convert
run "folder swapped, -o" folder "tree/sub/s.art: $swapped_folder" convert -o out
run "folder above swapped, in place" folder "tree/sub/deeper/d.art: $swapped_folder" convert
run "deep folder swapped, in place" deep "tree/sub/deeper/d.art: $swapped_folder" convert
run "folder replaced by another, in place" replaced "tree/sub/s.art: $swapped_folder" convert
run "file swapped, in place" file "tree/sub/s.art: $became_link" convert
run "file swapped, -o" file "tree/sub/s.art: $became_link" convert -o out
[ ! -e "$work/t/out/sub/s.art" ] || fail "file swapped, -o: the victim's contents were written to out/sub/s.art"
run "file swapped, topng -o" file "tree/sub/s.art: $became_link" topng -o out
[ ! -e "$work/t/out/sub/s.png" ] || fail "file swapped, topng -o: the victim's picture was written to out/sub/s.png"
run "folder swapped, topng -o" folder "tree/sub/s.art: $swapped_folder" topng -o out
moment=before-write
run "folder swapped after the read, in place" deep "" convert  # the first file read is tree/sub/deeper/d.art
cmp -s "$sample" "$work/t/other/deeper/d.art" && fail "folder swapped after the read: the tree's own file (moved) was not converted"
moment=

# Folders held open stay within the open file limit: a wide tree (a file a folder) on four threads
# under a limit of 40 files, in place and into -o.
mkdir -p "$work/wide"
for i in $(seq 1 200); do mkdir "$work/wide/d$i" && cp "$sample" "$work/wide/d$i/x.art"; done
for output in "" "-o $work/wide-out"; do
  # shellcheck disable=SC2086
  (ulimit -n 40 && exec "$released" convert -r -q -j4 $output "$work/wide") 2>"$work/err" ||
    fail "a wide tree under a limit of 40 open files${output:+ into -o}: $(head -3 "$work/err")"
done
exit $failed
