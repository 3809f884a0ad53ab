#!/usr/bin/python3
"""Runs pixconv and artkit on a real file system whose disk records its writes and flushes, then
mounts every state a crash could have left and checks each output: old or new, never empty, torn
or missing; and new in every state from the command's exit on.

    crash_state_test.py WRITE_RECORDER PIXCONV ARTKIT SAMPLES_DIR [FILE SYSTEM...]

The disk is a file of a FUSE file system (write_recorder) behind a loop device. A crash state is
the disk before the command plus the writes sent before one flush; beside those, states that keep
a random part of the writes between two flushes, since those may reach the disk in any order.
Needs root, /dev/fuse and loop devices; exits 77 with its reason where it cannot run."""
import os, random, shutil, struct, subprocess, sys, tempfile, time

recorder, pixconv, artkit, samples = [os.path.abspath(a) if a else a for a in sys.argv[1:5]]
file_systems = sys.argv[5:] or ["ext4", "xfs", "btrfs"]
sizes = {"ext4": "32M", "xfs": "300M", "btrfs": "128M"}
mkfs = {"ext4": ["mkfs.ext4", "-q", "-F"], "xfs": ["mkfs.xfs", "-q", "-f"], "btrfs": ["mkfs.btrfs", "-q", "-f"]}
mount_options = {"ext4": [], "xfs": ["-o", "nouuid"], "btrfs": []}


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(77)


def run(*command, **options):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options)


def able():
    if not recorder: skip("needs libfuse3-dev at build time for its recording disk")
    if os.geteuid() != 0: skip("needs root (loop devices and mounts)")
    if not os.path.exists("/dev/fuse"): skip("needs /dev/fuse")
    if not os.path.exists("/dev/loop-control"): skip("needs loop devices")
    known = open("/proc/filesystems").read().split()
    usable = [fs for fs in file_systems if shutil.which(mkfs[fs][0]) and fs in known]
    for fs in file_systems:
        if fs not in usable: print("no %s here (its mkfs or the kernel's support missing)" % fs)
    if not usable: skip("needs mkfs and kernel support for one of " + ", ".join(file_systems))
    return usable


def pictures():
    names = sorted(n for n in os.listdir(samples) if n.endswith(".art"))
    return [open(os.path.join(samples, n), "rb").read() for n in names]


# Scenarios: files put on the disk beforehand (name -> bytes), the command run in the disk's
# root, and the outputs it writes. An output absent beforehand may be absent in a crash state.
def scenarios(png_of):
    arts = pictures()
    tree = {"tree/%d.art" % i: arts[i % len(arts)] for i in range(10)}
    pngs = {"png/%d.png" % i: png_of(arts[i % len(arts)]) for i in range(10)}
    olds = {"arts/%d.art" % i: arts[(i + 1) % len(arts)] for i in range(10)}
    return [
        ("pixconv replacing a file", {"in.art": arts[0], "out.art": arts[1]},
         [pixconv, "in.art", "out.art", "1"], ["out.art"]),
        ("artkit convert in place", tree,
         [artkit, "convert", "-q", "-r", "--mode", "raw", "--lossy", "tree"], sorted(tree)),
        ("artkit convert into a new folder", tree,
         [artkit, "convert", "-q", "-r", "--mode", "packed", "-o", "out", "tree"],
         sorted(n.replace("tree/", "out/") for n in tree)),
        ("artkit frompng -o in place", dict(pngs, **olds),
         [artkit, "frompng", "-q", "-r", "-o", "arts", "png"], sorted(olds)),
    ]


def png_maker(work):
    def png_of(art):
        with open(os.path.join(work, "p.art"), "wb") as f: f.write(art)
        run(artkit, "topng", os.path.join(work, "p.art"), os.path.join(work, "p.png"))
        return open(os.path.join(work, "p.png"), "rb").read()
    return png_of


def place(root, files):
    for name, data in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(root, name), "wb") as f: f.write(data)


def read_outputs(root, outputs):
    found = {}
    for name in outputs:
        path = os.path.join(root, name)
        found[name] = open(path, "rb").read() if os.path.exists(path) else None
    return found


def expected(work, files, command, outputs):
    """The outputs' new contents: the command run once on a plain folder."""
    root = tempfile.mkdtemp(dir=work)
    place(root, files)
    run(*command, cwd=root)
    new = read_outputs(root, outputs)
    shutil.rmtree(root)
    return new


def read_log(path):
    """The log's records: ("W", offset, bytes) or ("F",), and each record's end in the file."""
    data, at, records = open(path, "rb").read(), 0, []
    while at < len(data):
        kind = data[at:at + 1]
        at += 1
        if kind == b"F":
            records.append((("F",), at))
            continue
        offset, length = struct.unpack("<QI", data[at:at + 12])
        at += 12
        records.append((("W", offset, data[at:at + length]), at + length))
        at += length
    return records


def apply(image, writes):
    with open(image, "r+b") as f:
        for _, offset, data in writes:
            f.seek(offset)
            f.write(data)


class Disk:
    """A mounted file system on a loop device over write_recorder's recorded file."""

    def __init__(self, work, fs, image):
        self.work, self.fs, self.log = work, fs, os.path.join(work, "log")
        self.fuse_dir, self.mnt = os.path.join(work, "fuse"), os.path.join(work, "mnt")
        os.makedirs(self.fuse_dir, exist_ok=True)
        os.makedirs(self.mnt, exist_ok=True)
        self.fuse = subprocess.Popen([recorder, image, self.log, self.fuse_dir, "-f", "-s"])
        disk = os.path.join(self.fuse_dir, "disk")
        for _ in range(100):
            if os.path.exists(disk) or self.fuse.poll() is not None: break
            time.sleep(0.05)
        if not os.path.exists(disk):
            self.fuse.kill()
            skip("cannot mount a FUSE file system here")
        try:
            self.loop = run("losetup", "-f", "--show", disk).stdout.decode().strip()
        except subprocess.CalledProcessError as error:
            run("umount", self.fuse_dir)
            skip("cannot set up a loop device here: " + error.stderr.decode().strip())
        run("mount", *mount_options[fs], self.loop, self.mnt)

    def close(self):
        run("umount", self.mnt)
        run("losetup", "-d", self.loop)
        run("umount", self.fuse_dir)
        self.fuse.wait()


def check_state(work, fs, image, outputs, old, new, must_be_new):
    """Mounts a crash state read-write, as a boot would (its journal replayed), and checks it."""
    mnt = os.path.join(work, "state")
    os.makedirs(mnt, exist_ok=True)
    try:
        run("mount", "-o", "loop", *mount_options[fs], image, mnt)
    except subprocess.CalledProcessError as error:
        return ["does not mount: " + error.stderr.decode().strip()]
    try:
        found = read_outputs(mnt, outputs)
    finally:
        run("umount", mnt)
    problems = []
    for name in outputs:
        if found[name] == new[name] or (found[name] == old[name] and not must_be_new): continue
        what = ("old" if found[name] == old[name] and found[name] is not None else
                "missing" if found[name] is None else "empty" if not found[name] else
                "neither old nor new (%d bytes)" % len(found[name]))
        problems.append(name + " " + what)
    return problems


def crash_states(records, end):
    """Yields (writes kept, must be new) for the command's part of the log, records with their
    ends in the log: the writes before each flush, and a random part of each run of writes between
    two flushes. From the last flush before end (the command's exit) on, every output must be new;
    with no flush before it, the state that keeps nothing of the command is such a state too."""
    chance = random.Random(20)
    exit_flush = max((i for i, (r, at) in enumerate(records) if r[0] == "F" and at <= end), default=None)
    if exit_flush is None: yield [], True
    kept, pending, checked, kept_after_exit = [], [], None, exit_flush is None
    for i, (record, _) in enumerate(records):
        if record[0] == "W":
            pending.append(record)
            continue
        after_exit = exit_flush is None or i >= exit_flush
        if len(pending) > 1:
            yield kept + [w for w in pending if chance.random() < 0.5], kept_after_exit
        kept, pending, kept_after_exit = kept + pending, [], after_exit
        if (len(kept), after_exit) != checked:
            yield kept, after_exit
            checked = (len(kept), after_exit)


def scenario(work, fs, name, files, command, outputs):
    new = expected(work, files, command, outputs)
    old = {n: files.get(n) for n in outputs}
    base = os.path.join(work, "base.img")
    run("truncate", "-s", sizes[fs], base)
    run(*mkfs[fs], base)
    live = os.path.join(work, "live.img")
    shutil.copyfile(base, live)
    disk = Disk(work, fs, live)
    try:
        place(disk.mnt, files)
        os.sync()
        start = os.path.getsize(disk.log)
        result = subprocess.run(command, cwd=disk.mnt, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        end = os.path.getsize(disk.log)
    finally:
        disk.close()
    if result.returncode != 0:
        return ["%s: %s exited with %d: %s" % (name, command[0], result.returncode, result.stderr.decode())]
    records = read_log(disk.log)
    flushes = sum(1 for r, at in records if r[0] == "F" and start < at <= end)
    print("%s on %s: %d flushes while it ran" % (name, fs, flushes))
    first = next((i for i, (_, at) in enumerate(records) if at > start), len(records))
    apply(base, [r for r, _ in records[:first] if r[0] == "W"])
    problems, count = [], 0
    for kept, must_be_new in crash_states(records[first:], end):
        state = os.path.join(work, "crash.img")
        run("cp", "--sparse=always", base, state)
        apply(state, kept)
        count += 1
        for problem in check_state(work, fs, state, outputs, old, new, must_be_new):
            problems.append("%s on %s, crash state %d (%d writes kept%s): %s"
                            % (name, fs, count, len(kept), ", after the exit" if must_be_new else "", problem))
    print("%s on %s: %d crash states, %s" % (name, fs, count, "%d problems" % len(problems) if problems else "all good"))
    return problems


def main():
    usable = able()
    work = tempfile.mkdtemp(prefix="crash_state.")
    failed = False
    try:
        all_scenarios = scenarios(png_maker(work))
        for fs in usable:
            for case in all_scenarios:
                for problem in scenario(work, fs, *case)[:10]:
                    print(problem)
                    failed = True
    finally:
        subprocess.run(["umount", os.path.join(work, "mnt")], stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failed else 0)


main()
