#!/usr/bin/env python3
"""A long batch: `convert -j 2` over generated pictures (BMP of several depths, JPEG, GIF, icons,
and one in ten broken: cut short, empty, or not a picture at all). Every good picture must be
converted, every broken one reported, and the peak memory of the run must not grow with the
number of pictures (it is measured at 200 and at 2,000).

    long_batch.py MORVELLAN_CLI [COUNTS...]        (default: 200 2000)
"""
import os, struct, subprocess, sys, tempfile, time, zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "scripts"))
import make_bombs  # noqa: E402  (its small JPEG and GIF writers)


def bmp(w, h, bits, seed):
    ncolors = 1 << bits if bits <= 8 else 0
    stride = ((w * bits + 31) // 32) * 4
    rows = bytearray()
    for y in range(h):
        if bits == 24:
            row = bytes(((x * 5 + y * 3 + seed) & 0xFF, (x * y + seed) & 0xFF, (x ^ y ^ seed) & 0xFF)[i % 3]
                        for x in range(w) for i in range(3))
        else:
            row = bytes(((x + y + seed) % ncolors) for x in range(w))
        rows += row + bytes(stride - len(row))
    table = b"".join(bytes([i, (i * 7 + seed) & 0xFF, 255 - i, 0]) for i in range(ncolors))
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, len(rows), 2835, 2835, 0, 0)
    off = 54 + len(table)
    return struct.pack("<2sIHHI", b"BM", off + len(rows), 0, 0, off) + info + table + bytes(rows)


def ico(seed):
    w = h = 16
    px = b"".join(bytes([(x * 9 + seed) & 0xFF, (y * 9) & 0xFF, 200, 255]) for y in range(h) for x in range(w))
    info = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, 0, 0, 0, 0, 0)
    dib = info + px + bytes(4 * h)
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", w, h, 0, 0, 1, 32, len(dib), 22) + dib


def gif(seed):
    w, h = 32 + seed % 7, 24
    return make_bombs.gif_screen(w, h) + make_bombs.frame(w, h, make_bombs.lzw_constant(w * h)) + b";"


def picture(i):
    """(name, bytes, good) for picture i."""
    k = i % 10
    if k == 9:  # broken, in turn: cut short, empty, not a picture, a header only
        b = i // 10 % 4
        if b == 0:
            return "p%05d.bmp" % i, bmp(40, 30, 24, i)[:200], False
        if b == 1:
            return "p%05d.jpg" % i, b"", False
        if b == 2:
            return "p%05d.gif" % i, b"this is not a picture\n" * 3, False
        return "p%05d.ico" % i, struct.pack("<HHH", 0, 1, 1), False
    if k in (0, 1, 2):
        return "p%05d.bmp" % i, bmp(48 + i % 17, 36 + i % 11, 24, i), True
    if k == 3:
        return "p%05d.bmp" % i, bmp(40, 30, 8, i), True
    if k in (4, 5):
        return "p%05d.jpg" % i, make_bombs.JPEG_8x8 if k == 4 else make_bombs.JPEG_8x8_PROGRESSIVE, True
    if k in (6, 7):
        return "p%05d.gif" % i, gif(i), True
    return "p%05d.ico" % i, ico(i), True


def run_batch(cli, work, count):
    src = os.path.join(work, "in%d" % count)
    out = os.path.join(work, "out%d" % count)
    os.makedirs(src)
    good, bad = set(), set()
    for i in range(count):
        name, data, ok = picture(i)
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
        (good if ok else bad).add(name)
    listing = os.path.join(work, "list%d" % count)
    with open(listing, "w") as f:
        f.write("".join(os.path.join(src, n) + "\n" for n in sorted(good | bad)))
    start = time.monotonic()
    with open(os.path.join(work, "stdout%d" % count), "wb+") as so, open(os.path.join(work, "stderr%d" % count), "wb+") as se:
        p = subprocess.Popen([cli, "convert", "-j", "2", "-d", out, "--files-from", listing], stdout=so, stderr=se)
        _, status, usage = os.wait4(p.pid, 0)
        so.seek(0)
        se.seek(0)
        stdout, stderr = so.read().decode(), se.read().decode()
    seconds = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    written = {n[:-4] for n in os.listdir(out) if n.endswith(".gif")}
    converted = {n for n in good if n[:-4] in written}
    reported = {n for n in bad if (os.path.join(src, n) + ": ") in stderr}
    wrongly = {n for n in bad if n[:-4] in written}
    lines = stdout.count(" -> ")
    print("%d pictures (%d good, %d broken): exit %d, %d converted, %d reported, %.1f s, peak RSS %.1f MiB"
          % (count, len(good), len(bad), code, len(converted), len(reported), seconds, usage.ru_maxrss / 1024))
    ok = code == 1 and converted == good and reported == bad and not wrongly and lines == len(good)
    return ok, usage.ru_maxrss / 1024


def main():
    cli = os.path.abspath(sys.argv[1])
    counts = [int(a) for a in sys.argv[2:]] or [200, 2000]
    results, peaks = [], []
    with tempfile.TemporaryDirectory() as work:
        for c in counts:
            ok, peak = run_batch(cli, work, c)
            results.append(ok)
            peaks.append(peak)
    # Memory independent of the batch's length: the longest run may not take more than the
    # shortest by more than a few MiB of bookkeeping (file names, result lines).
    flat = max(peaks) <= peaks[0] * 1.2 + 8
    print("peak RSS: " + ", ".join("%d pictures %.1f MiB" % (c, p) for c, p in zip(counts, peaks)))
    results.append(flat)
    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
