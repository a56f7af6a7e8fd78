#!/usr/bin/env python3
"""Faults while saving, through morvellan-cli convert: whatever happens to the save, the file
that was at the output name stays as it was and no temporary is left behind.

    save_faults.py MORVELLAN_CLI                 a full file system (a small tmpfs when we may
                                                 mount one, and a file size limit in any case),
                                                 an unwritable directory, stale temporaries
    save_faults.py MORVELLAN_CLI --kill N        N saves of a large picture killed with SIGKILL
                                                 at random moments (the slow set)
"""
import glob, os, random, resource, signal, struct, subprocess, sys, tempfile, time

TEMP_GLOB = ".*.morvellan-tmp-*"
results = []


def bmp24(path, w, h, seed):
    rnd = random.Random(seed)
    stride = (w * 3 + 3) & ~3
    row_pad = bytes(stride - w * 3)
    rows = bytearray()
    # Noise: its GIF takes about a byte a pixel, whatever the reduction.
    for y in range(h):
        rows += rnd.randbytes(w * 3) + row_pad
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54) + info + rows)


def check(name, ok, detail=""):
    results.append(ok)
    print(("ok   " if ok else "FAIL ") + name + ((": " + detail) if detail else ""))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def temporaries(directory):
    return sorted(glob.glob(os.path.join(directory, TEMP_GLOB)))


def convert(cli, picture, output, extra=(), preexec=None):
    return subprocess.run([cli, "convert", "-q", "--no-resize", *extra, picture, "-o", output],
                          capture_output=True, text=True, preexec_fn=preexec)


def can_mount():
    if os.geteuid() != 0:
        return False
    with tempfile.TemporaryDirectory() as d:
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", d],
                          capture_output=True).returncode != 0:
            return False
        subprocess.run(["umount", d])
        return True


def prepare_previous(cli, work, directory, picture):
    """A previous output at directory/out.gif, made by the program itself."""
    small = os.path.join(work, "small.bmp")
    bmp24(small, 40, 30, 1)
    previous = os.path.join(work, "previous.gif")
    r = convert(cli, small, previous)
    assert r.returncode == 0, r.stderr
    data = read(previous)
    with open(os.path.join(directory, "out.gif"), "wb") as f:
        f.write(data)
    return data


def fast(cli, work):
    big = os.path.join(work, "big.bmp")
    bmp24(big, 600, 500, 7)  # its GIF takes some 300 KB

    # A file size limit (any user): the write fails with EFBIG, SIGXFSZ ignored as a shell may.
    d = os.path.join(work, "fsize")
    os.makedirs(d)
    before = prepare_previous(cli, work, d, big)

    def fsize_limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 10, 64 << 10))

    r = convert(cli, big, os.path.join(d, "out.gif"), preexec=fsize_limit)
    check("file size limit: the save fails naming the output",
          r.returncode == 1 and 'Cannot write to "%s/out.gif". File too large' % d in r.stderr, r.stderr.strip())
    check("file size limit: the previous file is intact", read(os.path.join(d, "out.gif")) == before)
    check("file size limit: no temporary left", temporaries(d) == [], str(temporaries(d)))

    if can_mount():
        # A full file system: a tmpfs of 128 KiB holding the previous file.
        d = os.path.join(work, "full")
        os.makedirs(d)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=128k", "tmpfs", d], check=True)
        try:
            before = prepare_previous(cli, work, d, big)
            r = convert(cli, big, os.path.join(d, "out.gif"))
            check("full file system: the save fails naming the output",
                  r.returncode == 1 and 'Cannot write to "%s/out.gif". No space left on device' % d in r.stderr,
                  r.stderr.strip())
            check("full file system: the previous file is intact", read(os.path.join(d, "out.gif")) == before)
            check("full file system: no temporary left", temporaries(d) == [], str(temporaries(d)))
            # Read-only: the same directory remounted, nothing can be made in it.
            subprocess.run(["mount", "-o", "remount,ro", d], check=True)
            r = convert(cli, big, os.path.join(d, "out.gif"))
            check("read-only directory: the save fails naming the output",
                  r.returncode == 1 and 'Cannot create file "%s/out.gif"' % d in r.stderr, r.stderr.strip())
            check("read-only directory: the previous file is intact", read(os.path.join(d, "out.gif")) == before)
        finally:
            subprocess.run(["umount", d])
    else:
        print("skip full file system and read-only directory (a tmpfs cannot be mounted here)")
    if os.geteuid() != 0:
        d = os.path.join(work, "unwritable")
        os.makedirs(d)
        before = prepare_previous(cli, work, d, big)
        os.chmod(d, 0o555)
        try:
            r = convert(cli, big, os.path.join(d, "out.gif"))
            check("unwritable directory: the save fails naming the output",
                  r.returncode == 1 and 'Cannot create file "%s/out.gif"' % d in r.stderr, r.stderr.strip())
            check("unwritable directory: the previous file is intact", read(os.path.join(d, "out.gif")) == before)
        finally:
            os.chmod(d, 0o755)

    # Stale temporaries: a dead process's is removed by the next save into the directory; a
    # running process's, another program's file and a look-alike name stay.
    d = os.path.join(work, "stale")
    os.makedirs(d)
    dead = subprocess.Popen(["true"])
    dead.wait()
    keep = [".out.gif.morvellan-tmp-%d-0" % os.getpid(), ".out.gif.tmp", "out.gif.morvellan-tmp-%d-0" % dead.pid,
            ".out.gif.morvellan-tmp-x-0"]
    gone = [".out.gif.morvellan-tmp-%d-0" % dead.pid, ".other.bmp.morvellan-tmp-%d-3" % dead.pid]
    for n in keep + gone:
        with open(os.path.join(d, n), "wb") as f:
            f.write(b"partial")
    r = convert(cli, big, os.path.join(d, "out.gif"))
    left = sorted(n for n in os.listdir(d) if n != "out.gif")
    check("stale temporaries: the save succeeds", r.returncode == 0, r.stderr.strip())
    check("stale temporaries: only those of dead processes are removed", left == sorted(keep), str(left))


def kill_trials(cli, work, trials):
    d = os.path.join(work, "kill")
    os.makedirs(d)
    pictures = [os.path.join(work, "a.bmp"), os.path.join(work, "b.bmp")]
    bmp24(pictures[0], 2400, 1800, 11)
    bmp24(pictures[1], 2400, 1700, 12)
    out = os.path.join(d, "out.gif")
    extra = ("--reduction", "octree", "--dither", "floyd-steinberg")
    # The two complete outputs, and how long a save takes.
    complete = []
    start = time.monotonic()
    for p in pictures:
        r = convert(cli, p, out, extra)
        assert r.returncode == 0, r.stderr
        complete.append(read(out))
    duration = (time.monotonic() - start) / 2
    small = os.path.join(work, "small.bmp")
    bmp24(small, 40, 30, 1)
    rnd = random.Random(16)
    intact = cleaned = killed = writing = 0
    for t in range(trials):
        previous = read(out)
        proc = subprocess.Popen([cli, "convert", "-q", "--no-resize", *extra, pictures[t % 2], "-o", out],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rnd.uniform(0, duration * 1.1))
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        killed += proc.returncode == -signal.SIGKILL
        writing += temporaries(d) != []
        now = read(out)
        ok = now == previous or now == complete[t % 2]
        intact += ok
        if not ok:
            print("FAIL trial %d: out.gif is neither the previous file nor the complete new one" % t)
        # The next run into the directory removes what the killed one left.
        r = convert(cli, small, os.path.join(d, "next.gif"))
        left = temporaries(d)
        cleaned += r.returncode == 0 and left == []
        if left:
            print("FAIL trial %d: temporaries left after the next run: %s" % (t, left))
    print("kill trials: %d runs, %d killed before they ended (%d while writing the temporary), "
          "a save takes %.2f s; output intact %d/%d, no temporary after the next run %d/%d"
          % (trials, killed, writing, duration, intact, trials, cleaned, trials))
    check("SIGKILL trials: the output is always intact", intact == trials)
    check("SIGKILL trials: the next run always leaves no temporary", cleaned == trials)


def main():
    cli = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        if "--kill" in sys.argv:
            kill_trials(cli, work, int(sys.argv[sys.argv.index("--kill") + 1]))
        else:
            fast(cli, work)
    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
