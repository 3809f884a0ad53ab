#!/usr/bin/env bash
# Times whole conversions: pixconv in each mode on the 320 x 200 benchmark picture with a mask,
# side by side with `cp` of the same file, `/bin/true`, pixconv linked fully static (as the
# package had it before it took the C library shared) and replace_copy (bench/replace_copy.c: the
# least a conversion must do, read the input, write a temporary file beside the output, rename it
# over the output; linked as the package links pixconv) in one hyperfine run per input; the CPU
# time and page faults of each (perf stat, less disturbed by other work on the machine than the
# wall clock); the peak resident size of each (GNU time's %M); and 1000 files converted with
# xargs -P2 against `cp` of the same files; and replace_copy and pixconv taking turns run by run
# (bench/alternate_runs.c), whose ratio a changing load moves less than hyperfine's. Builds the
# `bench` preset (the `release` build plus the benchmarks).
#
#   bench/process.sh                      RUNS=2000 FILES=1000 ROUNDS=3 bench/process.sh
#
# Needs hyperfine, GNU time and Google Benchmark (for the `bench` preset):
# apt-get install -y hyperfine time libbenchmark-dev. Other work on the machine shows in the
# figures; the load average is printed with them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-1000}
files=${FILES:-1000}
rounds=${ROUNDS:-3}

for tool in hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool: apt-get install -y hyperfine time" >&2; exit 1; }
done

(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench -j2 >/dev/null)
pixconv=$root/build/bench/pixconv
pixconv_static=$root/build/bench/bench/pixconv_fully_static
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$root/build/bench/bench/make_bench_pictures" .
# The yardstick is linked as pixconv is: statically, or against the shared C library.
link=()
file -b "$pixconv" | grep -q 'statically linked' && link=(-static)
cc -O2 "${link[@]}" -o replace_copy "$root/bench/replace_copy.c"
echo "replace_copy: $(file -b replace_copy | cut -d, -f1-2,4)"
cc -O2 -o alternate_runs "$root/bench/alternate_runs.c"

echo "pixconv: $pixconv ($(file -b "$pixconv" 2>/dev/null | cut -d, -f1-2,4))"
echo "pixconv fully static: $pixconv_static"
echo "load before: $(uptime | sed 's/.*load/load/')"

# hyperfine's CSV: command,mean,stddev,median,user,system,min,max (seconds).
print_times() {
  awk -F, 'NR > 1 { name[NR] = $1; median[NR] = $4 * 1000; low[NR] = $7 * 1000; if ($1 == "cp") cp = $4 * 1000; if ($1 == "true") yes = $4 * 1000; if ($1 == "replace_copy") least = $4 * 1000 }
    END { for (i = 2; i <= NR; ++i) { printf "  %-18s %6.3f ms (min %6.3f)   %5.2f x cp   %5.2f x true", name[i], median[i], low[i], median[i] / cp, median[i] / yes
                                      if (least > 0) printf "   %5.2f x replace_copy", median[i] / least
                                      printf "\n" } }' "$1"
}

for input in picture_raw.art picture_packed.art; do
  echo
  echo "== $input ($(stat -c %s "$input") bytes): median of $runs runs each"
  hyperfine -N --warmup 100 --runs "$runs" --export-csv times.csv \
    -n true "/bin/true" \
    -n cp "cp $input out_cp.art" \
    -n replace_copy "./replace_copy $input out_least.art" \
    -n "pixconv smallest" "$pixconv $input out.art" \
    -n "static smallest" "$pixconv_static $input out_static.art" \
    -n "pixconv 0 (raw)" "$pixconv $input out_raw.art 0" \
    -n "pixconv 1 (packed)" "$pixconv $input out_packed.art 1" \
    -n "pixconv to null" "$pixconv $input /dev/null" >/dev/null 2>hyperfine.log ||
    { cat hyperfine.log >&2; exit 1; }
  print_times times.csv
  awk -F, '$1 == "pixconv smallest" { shared = $4 } $1 == "static smallest" { whole = $4 }
    END { printf "  C library shared / fully static (smallest, medians): %.2f\n", shared / whole }' times.csv
done
echo "  (\"to null\": the smallest mode written to /dev/null, in place: the conversion without the"
echo "   temporary file and the rename over the old output, whose cost is mostly the file system's)"

echo
echo "== replace_copy and pixconv (smallest) taking turns run by run, $runs rounds (bench/alternate_runs.c)"
ln -sf "$pixconv" pixconv
for input in picture_raw.art picture_packed.art; do
  echo " $input:"
  ./alternate_runs "$runs" "$input" ./replace_copy ./pixconv
done

if command -v perf >/dev/null && perf stat -e task-clock true >/dev/null 2>&1; then
  echo
  echo "== picture_raw.art, existing output replaced: CPU time and page faults, perf stat over $runs runs"
  for command in "cp picture_raw.art out_cp.art" "./replace_copy picture_raw.art out_least.art" \
    "$pixconv picture_raw.art out.art" "$pixconv picture_packed.art out.art"; do
    # shellcheck disable=SC2086
    perf stat -r "$runs" -x, -e task-clock,page-faults $command 2>&1 >/dev/null |
      awk -F, -v name="${command/$pixconv/pixconv}" '$3 == "task-clock" { ms = $1 } $3 == "page-faults" { faults = $1 }
        END { printf "  %-48s %6.3f ms CPU   %4d page faults\n", name, ms, faults }'
  done
fi

echo
echo "== durable: the file flushed before the rename and the folder after (PIXCONV_NO_SYNC=1: not),"
echo "   beside replace_copy doing the same; median of $((runs / 5)) runs each"
for new in false true; do
  prepare=true
  [[ $new == true ]] && prepare="rm -f new_least.art new.art new_unsynced.art"
  echo " $([[ $new == true ]] && echo "new output" || echo "old output replaced"):"
  hyperfine -N --warmup 10 --runs "$((runs / 5))" --export-csv times.csv --prepare "$prepare" \
    -n true "/bin/true" \
    -n cp "cp picture_raw.art new_cp.art" \
    -n replace_copy "./replace_copy picture_raw.art new_least.art sync" \
    -n "pixconv smallest" "$pixconv picture_raw.art new.art" \
    -n "pixconv no sync" "env PIXCONV_NO_SYNC=1 $pixconv picture_raw.art new_unsynced.art" >/dev/null 2>hyperfine.log ||
    { cat hyperfine.log >&2; exit 1; }
  print_times times.csv
done

echo
echo "== picture_raw.art to an output that does not exist yet (removed before each run, untimed)"
hyperfine -N --warmup 50 --runs "$runs" --export-csv times.csv --prepare "rm -f new_cp.art new.art" \
  -n true "/bin/true" \
  -n cp "cp picture_raw.art new_cp.art" \
  -n "pixconv smallest" "$pixconv picture_raw.art new.art" >/dev/null 2>hyperfine.log ||
  { cat hyperfine.log >&2; exit 1; }
print_times times.csv

echo
echo "== peak resident size (GNU time %M, largest of 5 runs)"
peak_kb() {
  local largest=0 kb
  for _ in 1 2 3 4 5; do
    kb=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1)
    ((kb > largest)) && largest=$kb
  done
  echo "$largest"
}
for command in "/bin/true" "cp picture_raw.art out_cp.art" "$pixconv picture_raw.art out.art" \
  "$pixconv picture_raw.art out_packed.art 1" "$pixconv picture_packed.art out.art"; do
  # shellcheck disable=SC2086
  printf "  %6s KB  %s\n" "$(peak_kb $command)" "${command/$pixconv/pixconv}"
done

echo
echo "== $files files, xargs -P2, into an empty folder each round: files per second, best of $rounds"
mkdir in
for ((i = 0; i < files; ++i)); do cp picture_raw.art "in/$i.art"; done
ls in >names
best_rate() {
  local best=0 rate start end
  for ((round = 0; round < rounds; ++round)); do
    rm -rf out && mkdir out
    start=$(date +%s%N)
    xargs -P2 -I{} "$@" in/{} out/{} <names
    end=$(date +%s%N)
    rate=$((files * 1000000000 / (end - start)))
    ((rate > best)) && best=$rate
  done
  echo "$best"
}
pixconv_rate=$(best_rate "$pixconv")
cp_rate=$(best_rate cp)
echo "  pixconv smallest  $pixconv_rate files/s"
echo "  cp                $cp_rate files/s"
awk -v p="$pixconv_rate" -v c="$cp_rate" 'BEGIN { printf "  pixconv / cp      %.2f\n", p / c }'
echo
echo "load after: $(uptime | sed 's/.*load/load/')"
