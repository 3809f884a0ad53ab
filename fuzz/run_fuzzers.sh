#!/usr/bin/env bash
# Runs every fuzz target of the `fuzz` build for SECONDS each (default 60) from the seed corpus,
# and prints the executions of each and in total. New inputs go to build/fuzz/work/<target>, and
# any input that fails to build/fuzz/findings/; a finding fails the run. Each target has an RSS
# limit: a run that grows past it is a finding. fuzz_png_file's and fuzz_frompng_palette's bound
# what hostile PNGs can make artkit hold; AddressSanitizer's quarantine of freed memory is made
# small enough to fit under it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
total=0
# The gdk-pixbuf loader's target is built with the integrations (-DPIXCONV_INTEGRATIONS=ON).
targets="fuzz_art_file fuzz_artfile_api fuzz_row_codec fuzz_compression_argument fuzz_png_file fuzz_frompng_palette"
[ -x build/fuzz/integrations/gdk-pixbuf/fuzz_pixbuf_loader ] && targets="$targets fuzz_pixbuf_loader"
for target in $targets; do
  rss_limit_mb=2048
  asan_options="${ASAN_OPTIONS:-}"
  if [ "$target" = fuzz_png_file ] || [ "$target" = fuzz_frompng_palette ]; then
    rss_limit_mb=256
    asan_options="quarantine_size_mb=32${asan_options:+:$asan_options}"
  fi
  mkdir -p "build/fuzz/work/$target" build/fuzz/findings
  log="build/fuzz/work/$target.log"
  program="build/fuzz/fuzz/$target"
  [ "$target" = fuzz_pixbuf_loader ] && program=build/fuzz/integrations/gdk-pixbuf/$target
  if ! ASAN_OPTIONS="$asan_options" "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb="$rss_limit_mb" -print_final_stats=1 \
      -artifact_prefix="build/fuzz/findings/$target-" "build/fuzz/work/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "$target: FINDING (input kept in build/fuzz/findings/)"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$target: $runs executions in ${seconds}s, 0 findings"
  total=$((total + runs))
done
echo "all targets: $total executions, 0 findings"
