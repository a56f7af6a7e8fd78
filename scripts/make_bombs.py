#!/usr/bin/env python3
"""Decompression bombs: small files that declare huge work, one per reader. Each must be refused,
or handled, with a clear error in bounded time and memory (tests/cli/bombs.sh runs the command
line on each under a memory and a time limit).

    scripts/make_bombs.py DIR        writes the files into DIR and prints "NAME<TAB>what it declares"
"""
import os, struct, sys, zlib

# A baseline 8 x 8 grey JPEG (cjpeg -optimize) and a progressive one; the bombs change the size
# their frame header declares.
JPEG_8x8 = bytes.fromhex(
    "ffd8ffe000104a46494600010100000100010000ffdb004300080606070605080707070909080a0c140d0c0b0b0c"
    "1912130f141d1a1f1e1d1a1c1c20242e2720222c231c1c2837292c30313434341f27393d38323c2e333432ffc0000b"
    "080008000801011100ffc40014000100000000000000000000000000000008ffc4001410010000000000000000000000"
    "0000000000ffda0008010100003f003fbfffd9")
JPEG_8x8_PROGRESSIVE = bytes.fromhex(
    "ffd8ffe000104a46494600010100000100010000ffdb004300080606070605080707070909080a0c140d0c0b0b0c"
    "1912130f141d1a1f1e1d1a1c1c20242e2720222c231c1c2837292c30313434341f27393d38323c2e333432ffc2000b"
    "080008000801011100ffc40014000100000000000000000000000000000007ffda00080101000000013fffc4001410"
    "0100000000000000000000000000000000ffda00080101000105027fffc4001410010000000000000000000000000000"
    "0000ffda0008010100063f027fffc40014100100000000000000000000000000000000ffda0008010100013f217fffda"
    "00080101000000107fffc40014100100000000000000000000000000000000ffda0008010100013f107fffd9")


def jpeg_of_size(base, w, h):
    """The JPEG with its frame header (SOF0 or SOF2) declaring w x h."""
    for marker in (b"\xff\xc0", b"\xff\xc2"):
        i = base.find(marker)
        if i >= 0:
            return base[:i + 5] + struct.pack(">HH", h, w) + base[i + 9:]
    raise ValueError("no frame header")


# --- GIF --------------------------------------------------------------------------------------
def gif_screen(w, h, colors=2):
    bits = max(1, (colors - 1).bit_length())
    table = b"".join(bytes([i * 255 // ((1 << bits) - 1)] * 3) for i in range(1 << bits))
    return b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80 | (bits - 1), 0, 0) + table


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return bytes(out) + b"\0"


def frame(w, h, data, min_code=2, left=0, top=0):
    return b"\x2c" + struct.pack("<HHHHB", left, top, w, h, 0) + bytes([min_code]) + sub_blocks(data)


class BitWriter:
    def __init__(self):
        self.out, self.acc, self.n = bytearray(), 0, 0

    def put(self, code, width):
        self.acc |= code << self.n
        self.n += width
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def bytes(self):
        return bytes(self.out) + (bytes([self.acc]) if self.n else b"")


def lzw_constant(pixels, min_code=2):
    """The LZW code stream of `pixels` pixels of index 0, as a GIF encoder writes it: each code
    one pixel longer than the one before (the most a code stream can expand), a clear code
    whenever the table is full."""
    clear, end = 1 << min_code, (1 << min_code) + 1
    w = BitWriter()
    w.put(clear, min_code + 1)
    left = pixels
    while left > 0:
        width, free, length = min_code + 1, end + 1, 1
        while left > 0 and free < 4096:
            n = min(length, left)
            w.put(0 if n == 1 else end + n - 1, width)  # the string of n zeros is entry end+n-1
            left -= n
            # The width grows once the next entry no longer fits (the decoder adds each entry
            # one code later, so it reads the code after this one at the new width).
            if free > (1 << width) - 1 and width < 12:
                width += 1
            free += 1
            length += 1
        if left > 0:
            w.put(clear, width)
    w.put(end, 12 if free >= 4096 else width)
    return w.bytes()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    bombs = []

    def write(name, data, what):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        bombs.append((name, what))

    # A clear code, one pixel, end: three bytes of data for a frame of 4 G pixels.
    tiny = bytes([0x44, 0x01])  # 3-bit codes from the lowest bit: clear (4), 0, end (5)
    write("gif-frame-65535x65535.gif",
          gif_screen(65535, 65535) + frame(65535, 65535, tiny) + b";",
          "a 65535 x 65535 frame (4 G pixels) with 2 bytes of data")
    write("gif-10000-frames-4096x4096.gif",
          gif_screen(4096, 4096) + frame(4096, 4096, tiny) * 10000 + b";",
          "10,000 frames of 4096 x 4096 (168 G pixels), 2 bytes of data each")
    side = 8192
    write("gif-lzw-expands-to-limit.gif",
          gif_screen(side, side) + frame(side, side, lzw_constant(side * side)) + b";",
          "one %d x %d frame whose well-formed LZW stream expands to all of it" % (side, side))
    write("gif-screen-65535-render.gif",
          gif_screen(65535, 65535) + frame(1, 1, tiny, left=65534, top=65534) + b";",
          "a 65535 x 65535 screen with a 1 x 1 frame (render composes the screen)")

    # BMP: headers only.
    info = struct.pack("<IiiHHIIiiII", 40, 60000, 60000, 1, 24, 0, 0, 2835, 2835, 0, 0)
    write("bmp-60000x60000.bmp", struct.pack("<2sIHHI", b"BM", 54, 0, 0, 54) + info,
          "a 60000 x 60000 24-bit picture in a 54-byte file")
    rle = struct.pack("<IiiHHIIiiII", 40, 16384, 16384, 1, 8, 1, 4, 2835, 2835, 1, 0)
    write("bmp-rle8-16384x16384.bmp",
          struct.pack("<2sIHHI", b"BM", 14 + 40 + 4 + 4, 0, 0, 14 + 40 + 4) + rle + b"\0\0\0\0" + b"\0\0\0\1",
          "a 16384 x 16384 RLE8 picture with 4 bytes of runs")

    # A thin picture that the size rule (700 pixels or more on a side: 640 wide) would grow.
    thin = struct.pack("<IiiHHIIiiII", 40, 2, 2000, 1, 8, 0, 4 * 2000, 2835, 2835, 2, 0)
    write("bmp-2x2000-grows-to-640x640000.bmp",
          struct.pack("<2sIHHI", b"BM", 62 + 8000, 0, 0, 62) + thin + b"\0\0\0\0\xff\xff\xff\0" + bytes(8000),
          "a 2 x 2000 picture that the size rule scales to 640 x 640000")
    write("jpeg-65500x65500.jpg", jpeg_of_size(JPEG_8x8, 65500, 65500),
          "a 65500 x 65500 baseline JPEG in 160 bytes")
    write("jpeg-progressive-4096x4096.jpg", jpeg_of_size(JPEG_8x8_PROGRESSIVE, 4096, 4096),
          "a 4096 x 4096 progressive JPEG in 280 bytes")

    # Icons: a 256 x 256 32-bit entry (0 stands for 256) whose image is one byte.
    ico = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, 1, 22) + b"\x28"
    write("ico-256x256x32-one-byte.ico", ico, "a 256 x 256 x 32 entry with a 1-byte image")
    # An entry whose DIB header claims 65535 x 65535 behind a small directory entry.
    dib = struct.pack("<IiiHHIIiiII", 40, 65535, 2 * 65535, 1, 32, 0, 0, 0, 0, 0, 0)
    ico2 = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(dib), 22) + dib
    write("ico-dib-65535x65535.ico", ico2, "a 16 x 16 entry whose header claims 65535 x 65535")
    # A PNG entry declaring 65535 x 65535 in its header chunk.
    ihdr = struct.pack(">IIBBBBB", 65535, 65535, 8, 6, 0, 0, 0)
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    pngdata = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b"")
    ico3 = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(pngdata), 22) + pngdata
    write("ico-png-65535x65535.ico", ico3, "a PNG entry whose header claims 65535 x 65535")

    # EMF: a header whose bounds and frame are huge and whose record count is 50 million, then EOF.
    desc = "".encode("utf-16-le")
    hdr = struct.pack("<II", 1, 108)
    hdr += struct.pack("<iiii", 0, 0, 2000000000, 2000000000)  # rclBounds (device units)
    hdr += struct.pack("<iiii", 0, 0, 2000000000, 2000000000)  # rclFrame (0.01 mm)
    hdr += struct.pack("<IIIIHHIII", 0x464D4520, 0x10000, 0, 50000000, 10, 0, 0, 0, 0)
    hdr += struct.pack("<iiii", 1920, 1080, 508, 286)           # szlDevice, szlMillimeters
    hdr = hdr[:108].ljust(108, b"\0")
    eof = struct.pack("<IIIII", 14, 20, 0, 16, 20)
    emf = hdr + eof
    emf = emf[:48] + struct.pack("<I", len(emf)) + emf[52:]
    write("emf-huge-extents.emf", emf, "an EMF of 2e9 x 2e9 units claiming 50,000,000 records")
    # EMF: a 100 x 100 picture of one rectangle whose header claims 50 million records.
    hdr = struct.pack("<II", 1, 108)
    hdr += struct.pack("<iiii", 0, 0, 99, 99)
    hdr += struct.pack("<iiii", 0, 0, 2645, 2645)
    hdr += struct.pack("<IIIIHHIII", 0x464D4520, 0x10000, 0, 50000000, 1, 0, 0, 0, 0)
    hdr += struct.pack("<iiii", 1920, 1080, 508, 286)
    hdr = hdr[:108].ljust(108, b"\0")
    rect = struct.pack("<II", 43, 24) + struct.pack("<iiii", 10, 10, 90, 90)
    emf = hdr + rect + eof
    emf = emf[:48] + struct.pack("<I", len(emf)) + emf[52:]
    write("emf-claims-50-million-records.emf", emf, "a 100 x 100 EMF whose header claims 50,000,000 records")
    # WMF (placeable): a bounding box of 32767 x 32767 at 1 unit per inch, 4,000,000 max record words.
    key = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, -32768, -32768, 32767, 32767, 1, 0)
    csum = 0
    for i in range(0, 20, 2):
        csum ^= struct.unpack("<H", key[i:i + 2])[0]
    placeable = key + struct.pack("<H", csum)
    body = struct.pack("<HHHIHIH", 1, 9, 0x300, 0, 0, 4000000, 0)
    body += struct.pack("<IH", 3, 0)  # META_EOF
    words = len(body) // 2
    body = body[:6] + struct.pack("<I", words) + body[10:]
    write("wmf-huge-extents.wmf", placeable + body,
          "a placeable WMF of 65535 x 65535 inches claiming a 4,000,000-word record")

    for name, what in bombs:
        print("%s\t%s" % (name, what))


if __name__ == "__main__":
    main()
