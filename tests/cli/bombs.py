#!/usr/bin/env python3
"""The bomb set (scripts/make_bombs.py): each file declares huge work in a few bytes. Every
command that takes it must end with a clear error naming what is wrong, or a picture, within the
time and memory limits: no crash, no signal, no "out of memory" from the limit itself.

    bombs.py MORVELLAN_CLI [--table]      (--table prints time and peak memory of each run)

Address space is limited with RLIMIT_AS (256 MiB), time with a hang guard (BOMB_TIME_LIMIT,
seconds, default 20: the machine may be busy; the table shows the times measured)."""
import os, re, resource, subprocess, sys, tempfile, threading, time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LIMIT_BYTES = 256 << 20
TIME_LIMIT = float(os.environ.get("BOMB_TIME_LIMIT", "20"))

# What each command must say about each file: a regular expression its error line must match
# (None: the command must succeed).
GIF_COMMANDS = ("convert", "info", "render", "optimize")
EXPECTED = {
    "gif-frame-65535x65535.gif": {c: r"Image exceeds maximum size" for c in GIF_COMMANDS},
    "gif-10000-frames-4096x4096.gif": {
        c: r"GIF frame claims 4096 x 4096 pixels from 2 bytes of image data" for c in GIF_COMMANDS},
    # Well-formed data for a whole 8192 x 8192 frame (64 MiB): read in full; what needs a
    # 32-bit picture of it (256 MiB) does not fit the limit and says so.
    "gif-lzw-expands-to-limit.gif": {
        "convert": r"Out of memory for a bitmap of 8192 x 8192 pixels|None",
        "info": None, "render": r"Out of memory for a bitmap of 8192 x 8192 pixels|None",
        "optimize": None},
    "gif-screen-65535-render.gif": {
        "convert": r"The logical screen is 65535 x 65535 pixels: more than the 67108864 pixels",
        "info": None, "optimize": None,
        "render": r"The logical screen is 65535 x 65535 pixels: more than the 67108864 pixels"},
    "bmp-60000x60000.bmp": {"convert": r"BMP header claims 60000 x 60000 pixels from a 54-byte file"},
    "bmp-rle8-16384x16384.bmp": {"convert": r"16384 x 16384"},
    "bmp-2x2000-grows-to-640x640000.bmp": {
        "convert": r"A picture of 640 x 640000 pixels is larger than a GIF frame can hold \(65535 x 65535\)"},
    "jpeg-65500x65500.jpg": {"convert": r"JPEG header claims 65500 x 65500 pixels from a 160-byte file"},
    "jpeg-progressive-4096x4096.jpg": {"convert": None},
    "ico-256x256x32-one-byte.ico": {"convert": r"Icon entry 0 holds 1 bytes, too few for a bitmap header"},
    "ico-dib-65535x65535.ico": {"convert": r"65535 x 65535"},
    "ico-png-65535x65535.ico": {"convert": r"65535 x 65535"},
    "emf-huge-extents.emf": {"convert": r"Enhanced metafile frame of 75590551 x 75590551 pixels is too large"},
    "emf-claims-50-million-records.emf": {"convert": None},
    "wmf-huge-extents.wmf": {"convert": r"Windows metafile of 6291360 x 6291360 pixels is too large"},
}


def limit():
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT_BYTES, LIMIT_BYTES))


def run(cli, command, path, out):
    args = [cli, command]
    if command == "convert":
        args += ["-j", "1", path, "-o", os.path.join(out, "converted.gif")]
    elif command == "render":
        args += [path, "-o", os.path.join(out, "rendered.png")]
    elif command == "optimize":
        args += [path, "-o", os.path.join(out, "optimized.gif")]
    else:
        args += [path]
    start = time.monotonic()
    with open(os.path.join(out, "stdout"), "wb+") as so, open(os.path.join(out, "stderr"), "wb+") as se:
        p = subprocess.Popen(args, stdout=so, stderr=se, preexec_fn=limit)
        guard = threading.Timer(TIME_LIMIT, p.kill)
        guard.start()
        _, status, usage = os.wait4(p.pid, 0)
        guard.cancel()
        p.returncode = os.waitstatus_to_exitcode(status)
        seconds = time.monotonic() - start
        so.seek(0)
        se.seek(0)
        return (p.returncode, so.read().decode(errors="replace"), se.read().decode(errors="replace"),
                seconds, seconds >= TIME_LIMIT, usage.ru_maxrss / 1024)


def main():
    cli = sys.argv[1]
    table = "--table" in sys.argv
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        bombs_dir = os.path.join(work, "bombs")
        listing = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make_bombs.py"), bombs_dir],
                                 check=True, capture_output=True, text=True).stdout
        declares = dict(line.split("\t", 1) for line in listing.splitlines() if "\t" in line)
        if set(declares) != set(EXPECTED):
            print("the bomb set and the expectations differ:", sorted(set(declares) ^ set(EXPECTED)))
            return 1
        if table:
            print("| file | declares | command | seconds | peak MiB | outcome |")
            print("| --- | --- | --- | --- | --- | --- |")
        for name in sorted(EXPECTED):
            for command, pattern in EXPECTED[name].items():
                out = os.path.join(work, "out")
                os.makedirs(out, exist_ok=True)
                code, so, se, seconds, timed_out, peak = run(cli, command, os.path.join(bombs_dir, name), out)
                line = (se.strip().splitlines() or so.strip().splitlines() or [""])[-1]
                problem = None
                if timed_out:
                    problem = "no answer within %.0f s" % TIME_LIMIT
                elif code is None or code < 0:
                    problem = "killed by signal %d" % -code
                elif re.search(r"bad_alloc|std::|AddressSanitizer|runtime error", se) or (
                        "Out of memory" in se and not (pattern and "Out of memory" in pattern)):
                    problem = "ran out of memory instead of refusing"
                elif pattern is None and code != 0:
                    problem = "failed: " + line
                elif pattern is not None and code == 0 and "None" not in pattern.split("|"):
                    problem = "succeeded, expected an error"
                elif pattern is not None and code != 0 and not re.search(pattern, se):
                    problem = "unexpected message: " + line
                elif code not in (0, 1):
                    problem = "exit status %d" % code
                if problem:
                    failures += 1
                    print("FAIL %s %s: %s" % (command, name, problem))
                if table:
                    print("| %s | %s | %s | %.2f | %.0f | %s |" % (
                        name, declares[name], command, seconds, peak,
                        (line if code else "ok: " + line).replace("|", "/")))
    print("%d passed, %d failed" % (sum(len(v) for v in EXPECTED.values()) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
