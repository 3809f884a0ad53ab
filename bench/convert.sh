#!/usr/bin/env bash
# Times a batch conversion of 10,000 files in 50 folders, side by side in one run:
#   - `artkit convert -o NEW_DIR` (two threads, one per core here), durable (each output flushed
#     before its rename, its folder after) and with --no-sync;
#   - copy_files, a small C program doing the same I/O with no format work: it reads each file
#     whole and writes it to a temporary file renamed into place in the output folder, on two
#     threads: the limit for the conversion; with --sync, durable by the same protocol as artkit
#     (write-out started per file, one syncfs per group of 32, each folder flushed once a group):
#     the limit for the durable conversion;
#   - `xargs -P2 -n2 pixconv IN OUT`, one process per file.
# Each output folder is new (removed before each run, untimed). Prints files/s, MB/s (of input),
# the ratios, the peak resident size (GNU time's %M) and where artkit's time goes (strace -c, and
# perf record -e cpu-clock where perf is installed).
#
#   bench/convert.sh                      FILES=10000 FOLDERS=50 ROUNDS=3 bench/convert.sh
#
# The files are the real-picture corpus (bench/corpus: photographs, screenshots, charts and icons,
# some with masks), each written raw and packed by pixconv, repeated under new names in turn.
# Needs hyperfine, GNU time and strace: apt-get install -y hyperfine time strace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
files=${FILES:-10000}
folders=${FOLDERS:-50}
rounds=${ROUNDS:-3}

for tool in hyperfine /usr/bin/time strace cc; do
  command -v "$tool" >/dev/null || { echo "needs $tool: apt-get install -y hyperfine time strace gcc" >&2; exit 1; }
done

(cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release -j2 --target pixconv artkit >/dev/null)
pixconv=$root/build/release/pixconv
artkit=$root/build/release/src/artkit/artkit
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cc -O2 -pthread -o copy_files "$root/bench/copy_files.c"

# The kinds of file (each corpus picture raw and packed), then the tree: FILES files in FOLDERS
# folders, kinds in turn.
mkdir kinds
kinds=()
for picture in "$root"/bench/corpus/*.art; do
  name=$(basename "$picture" .art)
  "$pixconv" "$picture" "kinds/$name-raw.art" 0 >/dev/null
  "$pixconv" "$picture" "kinds/$name-packed.art" 1 >/dev/null
  kinds+=("kinds/$name-raw.art" "kinds/$name-packed.art")
done
for ((f = 0; f < folders; ++f)); do mkdir -p "tree/folder$f"; done
for ((i = 0; i < files; ++i)); do
  cp "${kinds[i % ${#kinds[@]}]}" "tree/folder$((i % folders))/picture$i.art"
done
bytes=$(du -sb tree | cut -f1)
find tree -type f -printf '%p\n' | awk '{ out = $0; sub(/^tree/, "xargs_out", out); print $0; print out }' >pairs.txt
# Before each run, untimed: every output folder new, xargs's with its folders made.
cat >prepare.sh <<PREPARE
rm -rf artkit_out copy_out copy_sync_out xargs_out
for f in \$(seq 0 $((folders - 1))); do mkdir -p xargs_out/folder\$f; done
PREPARE

echo "artkit: $artkit; pixconv: $pixconv"
echo "$files files in $folders folders, $bytes bytes (${#kinds[@]} kinds: the corpus raw and packed)"
echo "processors: $(nproc); load before: $(uptime | sed 's/.*load/load/')"
echo "(medians of $rounds runs; on a busy machine the CPU time, user + system, says more than the wall time)"

hyperfine -N --warmup 1 --runs "$rounds" --export-csv times.csv \
  --prepare "sh prepare.sh" \
  -n "copy_files (limit)" "./copy_files tree copy_out" \
  -n "copy_files --sync" "./copy_files --sync tree copy_sync_out" \
  -n "artkit convert" "$artkit convert -q -r -o artkit_out tree" \
  -n "artkit --no-sync" "$artkit convert -q -r --no-sync -o artkit_out tree" \
  -n "xargs pixconv" "sh -c 'xargs -P2 -n2 -d \"\\n\" $pixconv <pairs.txt >/dev/null'" >/dev/null 2>hyperfine.log ||
  { cat hyperfine.log >&2; exit 1; }

# hyperfine's CSV: command,mean,stddev,median,user,system,min,max (seconds).
echo
awk -F, -v files="$files" -v bytes="$bytes" 'NR > 1 { name[NR] = $1; median[NR] = $4; cpu[NR] = $5 + $6; if ($1 ~ /^copy_files \(/) { limit = $4; limit_cpu = $5 + $6 } if ($1 ~ /^copy_files --sync/) durable_limit = $4; if ($1 ~ /^xargs/) { slow = $4; slow_cpu = $5 + $6 } }
  END {
    printf "  %-20s %8s %9s %9s %12s %12s %12s %8s %12s %12s\n", "", "median s", "files/s", "MB/s", "x copy_files", "x copy sync", "xargs / this", "CPU s", "CPU x copy", "CPU xargs/"
    for (i = 2; i <= NR; ++i)
      printf "  %-20s %8.3f %9.0f %9.1f %12.2f %12.2f %12.2f %8.2f %12.2f %12.2f\n", name[i], median[i], files / median[i], bytes / 1e6 / median[i], median[i] / limit, median[i] / durable_limit, slow / median[i], cpu[i], cpu[i] / limit_cpu, slow_cpu / cpu[i]
  }' times.csv

echo
echo "== peak resident size (GNU time %M, KB)"
rm -rf artkit_out copy_out
/usr/bin/time -f "  artkit convert: %M KB" "$artkit" convert -q -r -o artkit_out tree
/usr/bin/time -f "  copy_files:     %M KB" ./copy_files tree copy_out
rm -rf artkit_out
/usr/bin/time -f "  artkit convert, 1000 files: %M KB" "$artkit" convert -q -r -o artkit_out tree/folder1 tree/folder2 tree/folder3 tree/folder4 tree/folder5
rm -rf artkit_out
/usr/bin/time -f "  artkit convert, $((files / folders)) files: %M KB" "$artkit" convert -q -r -o artkit_out tree/folder0

echo
echo "== the outputs are pixconv's"
rm -rf artkit_out
"$artkit" convert -q -r -o artkit_out tree
diff -r -q artkit_out xargs_out && echo "  artkit_out and xargs_out are the same, file for file"

echo
echo "== where artkit convert's time goes: strace -c -f (system calls, the slowest first)"
rm -rf artkit_out
strace -c -f -o strace.txt "$artkit" convert -q -r -o artkit_out tree
head -n 14 strace.txt
if command -v perf >/dev/null; then
  echo
  echo "== where its CPU time goes: perf record -e cpu-clock (symbols over 1 %)"
  rm -rf artkit_out
  perf record -q -e cpu-clock -o perf.data "$artkit" convert -q -r -o artkit_out tree 2>/dev/null
  perf report -i perf.data --stdio --sort dso,symbol --percent-limit 1 2>/dev/null | grep -v '^#' | grep -v '^$' | head -n 25
fi
echo "load after: $(uptime | sed 's/.*load/load/')"
