#!/bin/sh
# Traces the system calls of pixconv and artkit (strace -f -y) writing new outputs and replacing
# old ones, on two threads, and checks that every name given to an output (a rename, or a link of
# an unnamed file) comes after its file's flush or a syncfs after its writing, and that every folder given names (those and the
# folders made) is flushed after the last of them, before the program ends; and that PIXCONV_NO_SYNC and --no-sync flush nothing.
#
#   durability_trace_test.sh PIXCONV ARTKIT SAMPLES_DIR
set -eu
pixconv=$1 artkit=$2 samples=$3
command -v strace >/dev/null || { echo "SKIP: needs strace (apt-get install -y strace)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
strace -f -o /dev/null true 2>/dev/null || { echo "SKIP: strace cannot trace here (ptrace refused)"; exit 77; }
calls=openat,mkdir,mkdirat,fsync,fdatasync,syncfs,sync_file_range,rename,renameat,renameat2,link,linkat,exit_group
sample=$(ls "$samples"/*.art | head -1)
failed=0

# check NAME TRACE: the rules above, over one trace.
check() {
  /usr/bin/python3 - "$1" "$2" <<'PY' || failed=1
import os, re, sys
name, trace = sys.argv[1], sys.argv[2]
flushed, waiting, problems, unfinished, written = set(), {}, [], {}, set()
def folder(path): return os.path.dirname(path) or "."
# A name given relative to a folder's handle (as strace -y shows it, "3</path>") or the working folder.
AT = r'(AT_FDCWD|\d+<[^>]*>), "(.*?)"'
def at_path(base, name):
    return name if name.startswith("/") or base in ("AT_FDCWD", "") else base[base.index("<") + 1:-1] + "/" + name
for line in open(trace):
    pid, line = line.split(None, 1)
    # A call that another thread's call interrupted in the trace is put back together.
    if line.rstrip().endswith("<unfinished ...>"):
        unfinished[pid] = line.rstrip()[:-len("<unfinished ...>")].rstrip()
        continue
    resumed = re.match(r"<\.\.\. \w+ resumed>(.*)", line)
    if resumed: line = unfinished.pop(pid, "") + resumed.group(1)
    line = re.sub(r"\)\s+= ", ") = ", line)
    if not re.search(r"\) = \d", line): continue
    line = re.sub(r"AT_FDCWD<[^>]*>", "AT_FDCWD", line)
    m = re.match(r"openat\(.*O_CREAT.*\) = \d+<(.*?)>", line)
    if m:
        written.add(m.group(1))
        continue
    if re.match(r"syncfs\(\d+<.*\) = 0", line):
        flushed |= written  # the files written so far, on the one file system the test uses
        for path in list(waiting):
            if path in written: waiting.pop(path)
        continue
    m = re.match(r"(fsync|fdatasync)\(\d+<(.*)>(?:\(deleted\))?\) = 0", line)
    if m:
        path = m.group(2)
        flushed.add(path); waiting.pop(path, None)
        continue
    m = re.match(r"renameat2?\(" + AT + ", " + AT + r".*\) = 0", line) or re.match(r"rename\(()\"(.*?)\", ()\"(.*?)\"\) = 0", line)
    if m:
        source, target = at_path(*m.group(1, 2)), at_path(*m.group(3, 4))
        if source not in flushed: problems.append("renamed before its flush: " + source)
        waiting[folder(target)] = target
        continue
    m = re.match(r"mkdirat\(" + AT + r".*\) = 0", line) or re.match(r"mkdir\(()\"(.*?)\".*\) = 0", line)
    if m:
        made = at_path(*m.group(1, 2)).rstrip("/")
        waiting[folder(made)] = made
        continue
    m = re.match(r"linkat\(\d+<(.*?)>(?:\(deleted\))?, \"\", " + AT + r", AT_EMPTY_PATH\) = 0", line)
    if m:
        source, target = m.group(1), at_path(*m.group(2, 3))
        if source not in flushed: problems.append("linked before its flush: " + target)
        waiting[folder(target)] = target
for path, target in waiting.items(): problems.append("folder not flushed after " + target)
for problem in problems: print(name + ": " + problem)
sys.exit(1 if problems else 0)
PY
}

# traced NAME COMMAND...: runs the command under strace (absolute names, so that the trace names
# every file in full), then checks its trace.
traced() {
  name=$1
  shift
  strace -f -y -qq -e trace=$calls -o "$work/trace" "$@" >/dev/null 2>"$work/err" ||
    { echo "$name: failed: $(cat "$work/err")"; failed=1; return; }
  check "$name" "$work/trace"
}

# unflushed NAME COMMAND...: the command flushes nothing at all.
unflushed() {
  name=$1
  shift
  strace -f -qq -e trace=fsync,fdatasync,syncfs,sync_file_range -o "$work/trace" "$@" >/dev/null 2>"$work/err" ||
    { echo "$name: failed: $(cat "$work/err")"; failed=1; return; }
  if [ -s "$work/trace" ]; then
    echo "$name: flushed: $(head -3 "$work/trace")"
    failed=1
  fi
}

mkdir "$work/tree" "$work/tree/sub"
for i in 1 2 3 4; do cp "$sample" "$work/tree/$i.art"; cp "$sample" "$work/tree/sub/$i.art"; done
traced "pixconv, new output" "$pixconv" "$sample" "$work/new.art" 0
traced "pixconv, replacing" "$pixconv" "$sample" "$work/new.art" 1
traced "artkit topng, new output" "$artkit" topng "$sample" "$work/new.png"
traced "artkit topng --size, new output" "$artkit" topng --size 16 "$sample" "$work/small.png"
traced "artkit convert -j2 into a new folder" "$artkit" convert -q -r -j2 --mode raw -o "$work/out" "$work/tree"
traced "artkit convert -j2 over old outputs" "$artkit" convert -q -r -j2 --mode packed -o "$work/out" "$work/tree"
traced "artkit convert -j2 in place" "$artkit" convert -q -r -j2 --mode raw --lossy "$work/tree"
unflushed "pixconv with PIXCONV_NO_SYNC=1" env PIXCONV_NO_SYNC=1 "$pixconv" "$sample" "$work/new.art" 0
unflushed "artkit topng --size --no-sync (a thumbnail)" "$artkit" topng --size 16 --no-sync "$sample" "$work/thumb.png"
unflushed "artkit convert --no-sync" "$artkit" convert -q -r -j2 --no-sync --mode packed -o "$work/out2" "$work/tree"
exit $failed
