#!/bin/sh
# abi_check.sh LIBRARY BASELINE HEADERS_DIR: compares the shared library's exported ABI (the
# functions and the public types they reach, from its debug information) with the stored
# baseline. Any change fails: an incompatible one needs a new SONAME; a compatible one (a new
# function) needs the baseline refreshed in the same commit, with
#   abidw --headers-dir include --no-corpus-path --no-comp-dir-path --out-file BASELINE LIBRARY
set -u
library=$1 baseline=$2 headers=$3
command -v abidiff >/dev/null 2>&1 || { echo "abidiff is not installed (Debian: abigail-tools)"; exit 77; }
report=$(abidiff --headers-dir2 "$headers" "$baseline" "$library")
status=$?
[ "$status" -eq 0 ] && { echo "ABI as in $baseline"; exit 0; }
echo "$report"
if [ $((status & 8)) -ne 0 ]; then
  echo "FAIL: an incompatible ABI change: it needs a new SONAME"
elif [ $((status & 4)) -ne 0 ]; then
  echo "FAIL: the ABI changed compatibly: refresh $baseline (see the head of this script)"
else
  echo "FAIL: abidiff could not compare (status $status)"
fi
exit 1
