#!/bin/sh
# baseline_cpu_test.sh PIXCONV ARTKIT FAST_PATH_TEST SAMPLES_DIR: runs the programs under
# qemu-x86_64 -cpu qemu64, a baseline x86-64 processor without SSSE3 or POPCNT, and expects the
# same output bytes as on this machine, and the row codec to leave out its SSSE3, AVX2 and AVX-512
# cores there.
set -eu
pixconv=$1
artkit=$2
fast_path_test=$3
samples=$4
[ "$(uname -m)" = x86_64 ] || { echo "SKIP: not an x86-64 machine"; exit 77; }
command -v qemu-x86_64 >/dev/null || { echo "SKIP: qemu-x86_64 is not installed (apt-get install qemu-user)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
baseline() { qemu-x86_64 -cpu qemu64 "$@"; }

# The wider cores' tests skip there (run, they would stop at the first instruction qemu64 lacks),
# and the program's choice is the first core that runs.
wider='each_core/*/ssse3:each_core/*/avx2:each_core/*/avx512:row_codec_paths.*'
report=$(baseline "$fast_path_test" --gtest_filter="$wider") || fail "the test program fails on qemu64: $report"
echo "$report" | grep -q '^\[       OK \] each_core' && fail "a core runs on qemu64, which lacks its instructions: $report"
for core in ssse3 avx2 avx512; do
  echo "$report" | grep -q "^\[  SKIPPED \] each_core/.*/$core " || fail "the $core core is not skipped on qemu64: $report"
done
baseline "$fast_path_test" --gtest_list_tests --gtest_filter='each_core/*' | grep -q '/sse2 ' || fail "no SSE2 core"

for sample in "$samples"/*.art; do
  for mode in smallest 0 1; do
    name=$(basename "$sample" .art).$mode
    if [ "$mode" = smallest ]; then set --; else set -- "$mode"; fi
    "$pixconv" "$sample" "$work/$name.here.art" "$@" >"$work/$name.here.log" 2>&1 || fail "pixconv $name failed here"
    status=0
    baseline "$pixconv" "$sample" "$work/$name.qemu64.art" "$@" >"$work/$name.qemu64.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "pixconv $name on qemu64: status $status: $(cat "$work/$name.qemu64.log")"
    cmp "$work/$name.here.art" "$work/$name.qemu64.art" || fail "pixconv $name: other bytes on qemu64"
    cmp "$work/$name.here.log" "$work/$name.qemu64.log" || fail "pixconv $name: other messages on qemu64"
  done
  baseline "$artkit" check "$work/$(basename "$sample" .art).1.qemu64.art" >/dev/null ||
    fail "artkit check $(basename "$sample") on qemu64"
done
echo "pixconv and artkit run on qemu64 with the same output"
