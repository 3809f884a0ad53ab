#!/usr/bin/env bash
# Runs the codec benchmark REPS times (default 5) and prints each figure's best rate in GiB/s:
# on a machine shared with other work the best of a few runs is the steadiest figure.
#
#   bench/codec_best.sh [FILTER] [REPS]          PIXCONV_BENCH_CORE=ssse3 bench/codec_best.sh
#
# FILTER is a regular expression over the benchmark names (encode_rows/corpus_photo, ...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
benchmark=${BENCHMARK:-$root/build/bench/bench/codec_benchmark}
"$benchmark" --benchmark_filter="${1:-.}" --benchmark_repetitions="${2:-5}" --benchmark_min_time=0.1 \
  --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR > 1 && $1 !~ /_(mean|median|stddev|cv)"?$/ {
      gsub(/"/, "", $1); rate = $6 / 2^30; if (!($1 in best)) names[++n] = $1; if (rate > best[$1]) best[$1] = rate }
    END { for (i = 1; i <= n; ++i) printf "%-44s %6.2f\n", names[i], best[names[i]] }'
