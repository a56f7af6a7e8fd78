#!/usr/bin/env python3
"""Seeds for the fuzz targets: small pictures of every kind our readers take, made here (BMP of
every header, depth and compression, icons with BMP and PNG entries, JPEG through cjpeg when it
is installed) plus the fixtures of the repository (tests/data, samples/, the GIF and metafile
corpora). Writes into fuzz/corpus/<target>/ (kept, next to what the campaigns found); a file
already there is left alone. Run once after adding a target: fuzz/make_seeds.py"""
import hashlib, os, struct, subprocess, sys, tempfile, zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")
MAX_SEED = 48 * 1024


def put(target, data):
    if len(data) > MAX_SEED:
        return
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    p = os.path.join(d, hashlib.sha1(data).hexdigest())
    if not os.path.exists(p):
        with open(p, "wb") as f:
            f.write(data)


def pattern(w, h, x, y):
    return ((x * 7 + y * 3) & 0xFF, (x * y) & 0xFF, (x ^ y) * 5 & 0xFF)


# --- BMP --------------------------------------------------------------------------------------
def rle_rows(rows, bits):
    """RLE8/RLE4 with encoded runs, an absolute run, an end of line per row and end of bitmap."""
    out = bytearray()
    for r, row in enumerate(rows):
        i = 0
        if r == 1 and len(row) > 6:  # an absolute run of 4 pixels
            if bits == 8:
                out += bytes([0, 4]) + bytes(row[:4])
            else:
                out += bytes([0, 4, (row[0] << 4) | row[1], (row[2] << 4) | row[3]])
            i = 4
        while i < len(row):
            n = 1
            while i + n < len(row) and row[i + n] == row[i] and n < 255:
                n += 1
            v = row[i] if bits == 8 else (row[i] << 4) | row[i]
            out += bytes([n, v])
            i += n
        out += bytes([0, 0])
    out += bytes([0, 1])
    return bytes(out)


def bmp(w, h, bits, compression=0, topdown=False, header=40, colors=None, masks=None):
    ncolors = (1 << bits) if bits <= 8 else 0
    if colors is not None:
        ncolors = colors
    idx = [[(x + y) % max(ncolors, 1) for x in range(w)] for y in range(h)]
    stride = ((w * bits + 31) // 32) * 4
    if compression in (1, 2):
        pix = rle_rows(idx[::-1] if not topdown else idx, 8 if compression == 1 else 4)
    else:
        pix = bytearray()
        for y in (range(h) if topdown else range(h - 1, -1, -1)):
            row = bytearray()
            if bits <= 8:
                acc, n = 0, 0
                for x in range(w):
                    acc = (acc << bits) | idx[y][x]
                    n += bits
                    if n == 8:
                        row.append(acc)
                        acc, n = 0, 0
                if n:
                    row.append(acc << (8 - n))
            else:
                for x in range(w):
                    r, g, b = pattern(w, h, x, y)
                    if bits == 16:
                        row += struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
                    elif bits == 24:
                        row += bytes([b, g, r])
                    else:
                        row += bytes([b, g, r, (x * 16) & 0xFF])
            row += bytes(stride - len(row))
            pix += row
        pix = bytes(pix)
    table = b""
    for i in range(ncolors):
        c = (i * 255 // max(ncolors - 1, 1), (i * 97) & 0xFF, 255 - i)
        table += bytes([c[2], c[1], c[0]]) + (b"" if header == 12 else b"\0")
    hh = -h if topdown else h
    if header == 12:
        info = struct.pack("<IhhHH", 12, w, h, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", header, w, hh, 1, bits, compression, len(pix),
                           2835, 2835, colors or 0, 0)
        if header > 40:
            m = masks or (0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
            info += struct.pack("<IIII", *m) + bytes(header - 56)
    extra = b""
    if compression == 3 and header == 40:
        extra = struct.pack("<III", *(masks or (0xF800, 0x07E0, 0x001F)))
    off = 14 + len(info) + len(extra) + len(table)
    return struct.pack("<2sIHHI", b"BM", off + len(pix), 0, 0, off) + info + extra + table + pix


def bmps():
    out = []
    for bits in (1, 4, 8, 16, 24, 32):
        out.append(bmp(13, 7, bits))
        out.append(bmp(5, 3, bits, topdown=True))
    out.append(bmp(9, 4, 8, compression=1))
    out.append(bmp(9, 4, 4, compression=2))
    out.append(bmp(6, 5, 16, compression=3, masks=(0xF800, 0x07E0, 0x001F)))
    out.append(bmp(6, 5, 32, compression=3, masks=(0xFF0000, 0xFF00, 0xFF)))
    out.append(bmp(7, 3, 8, header=12))
    out.append(bmp(7, 3, 24, header=108))
    out.append(bmp(7, 3, 32, header=124))
    out.append(bmp(11, 6, 8, colors=17))
    return out


# --- icons ------------------------------------------------------------------------------------
def png(w, h, alpha=True):
    raw = b""
    for y in range(h):
        raw += b"\0" + b"".join(bytes(pattern(w, h, x, y)) + (bytes([x * 20 & 0xFF]) if alpha else b"")
                                for x in range(w))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6 if alpha else 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def icon_dib(w, h, bits):
    full = bmp(w, h, bits)
    info = full[14:]
    # The DIB of an icon: the height doubled (colors, then the AND mask), the mask rows after.
    info = info[:8] + struct.pack("<i", 2 * h) + info[12:]
    mstride = ((w + 31) // 32) * 4
    mask = b"".join(bytes([0xAA if y % 2 else 0x0F]) * mstride for y in range(h))
    return info + mask


def ico(entries, kind=1):
    head = struct.pack("<HHH", 0, kind, len(entries))
    off = 6 + 16 * len(entries)
    dirs, blobs = b"", b""
    for w, h, bits, data in entries:
        dirs += struct.pack("<BBBBHHII", w & 0xFF, h & 0xFF, 0 if bits >= 8 else 1 << bits, 0, 1, bits,
                            len(data), off + len(blobs))
        blobs += data
    return head + dirs + blobs


def icons():
    return [
        ico([(16, 16, 32, icon_dib(16, 16, 32))]),
        ico([(8, 8, 8, icon_dib(8, 8, 8)), (16, 16, 4, icon_dib(16, 16, 4))]),
        ico([(7, 5, 1, icon_dib(7, 5, 1)), (6, 6, 24, icon_dib(6, 6, 24))]),
        ico([(12, 10, 32, png(12, 10))]),
        ico([(4, 4, 32, png(4, 4, False)), (3, 3, 16, icon_dib(3, 3, 16))], kind=2),
    ]


# --- JPEG -------------------------------------------------------------------------------------
def jpegs():
    out = []
    try:
        subprocess.run(["cjpeg", "-version"], capture_output=True, check=False)
    except FileNotFoundError:
        return out
    with tempfile.TemporaryDirectory() as t:
        for w, h, gray in ((17, 9, False), (40, 24, False), (9, 17, True)):
            ppm = os.path.join(t, "p.pnm")
            with open(ppm, "wb") as f:
                if gray:
                    f.write(b"P5 %d %d 255\n" % (w, h) + bytes((x * 13 + y * 7) & 0xFF for y in range(h) for x in range(w)))
                else:
                    f.write(b"P6 %d %d 255\n" % (w, h) + b"".join(bytes(pattern(w, h, x, y)) for y in range(h) for x in range(w)))
            for opts in ([], ["-progressive"], ["-restart", "1"], ["-sample", "2x2"], ["-optimize", "-quality", "30"],
                         ["-arithmetic"], ["-smooth", "20", "-dct", "float"]):
                r = subprocess.run(["cjpeg"] + opts + [ppm], capture_output=True)
                if r.returncode == 0:
                    out.append(r.stdout)
    return out


def files_under(*dirs, magic=None):
    out = []
    for d in dirs:
        for base, _, names in os.walk(os.path.join(ROOT, d)):
            for n in sorted(names):
                with open(os.path.join(base, n), "rb") as f:
                    data = f.read(MAX_SEED + 1)
                if len(data) <= MAX_SEED and (magic is None or data.startswith(magic)):
                    out.append(data)
    return out


def main():
    gifs = files_under("tests/data", "samples", magic=b"GIF")
    gif_corpus = files_under("fuzz/corpus/gif_load_fuzz")
    metafiles = files_under("tests/data/crash/metafile", "fuzz/corpus/metafile_fuzz")
    b, i, j = bmps(), icons(), jpegs()
    for d in b: put("bmp_fuzz", d)
    for d in i: put("icon_fuzz", d)
    for d in j: put("jpeg_fuzz", d)
    for d in gifs + gif_corpus[:60]:
        put("render_fuzz", d)
        for s in (0x0F, 0x1F, 0x08, 0xE4):
            put("condense_fuzz", bytes([s]) + d)
    everything = b + i + j + gifs + metafiles
    for k, d in enumerate(everything):
        put("import_fuzz", bytes([(k * 37) & 0xFF]) + d)
    for k, d in enumerate(b + j[:6] + i[:2]):
        put("clean_fuzz", bytes([k * 3, k, (k * 9) & 0xFF, (k * 41) & 0xFF]) + d)
    # Raw rows: a red ring on off-white paper, 48 pixels wide.
    w, h = 48, 40
    raw = bytearray()
    for y in range(h):
        for x in range(w):
            r2 = (x - 24) ** 2 + (y - 20) ** 2
            raw += bytes([40, 30, 200]) if 144 <= r2 <= 256 else bytes([230, 236, 240])
    put("clean_fuzz", bytes([0, 0, 0x82, 0x80, w - 1]) + raw)
    put("clean_fuzz", bytes([10, 1, 0x80, 0x10, w - 1]) + raw)


if __name__ == "__main__":
    sys.exit(main())
