// Device-independent bitmaps as BMP files, icon files, the clipboard and metafile records keep
// them: a header (the core header or the info header and its successors), bit-field masks, a
// color table and rows of pixels. This is the one reader of those bytes. It judges a header
// and finds its parts; what becomes of the pixels (a bitmap object, icon pixels, a metafile
// image) and how a fault is worded is the caller's.
//
// Core header (12 bytes):
//   offset size field
//        0    4 header size: 12
//        4    2 width            6 2 height (unsigned; rows bottom-up)
//        8    2 planes          10 2 bits per pixel (1, 4, 8, 24); color entries are 3 bytes
// Info header (16 to 4096 bytes; 40, V2 52, V3 56, V4 108, V5 124; the short OS/2 forms leave
// the fields they do not reach 0):
//        0    4 header size
//        4    4 width            8 4 height (negative: rows stored top-down)
//       12    2 planes          14 2 bits per pixel (1, 4, 8, 16, 24, 32)
//       16    4 compression     20 4 image size (may be 0 for BI_RGB)
//       24    8 resolution      32 4 colors used (0: 2^bits for 8 bits or fewer)
//       36    4 colors important
//       40   12 red, green, blue masks (V2 and later; a 40-byte header with bit fields is
//                followed by them instead)     52 4 alpha mask (V3 and later)
// Then the color table (4 bytes an entry: blue, green, red, 0; 3 after a core header) and
// the rows, each padded to a multiple of 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mv {

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_JPEG = 4;
constexpr uint32_t BI_PNG = 5;
constexpr uint32_t BI_ALPHABITFIELDS = 6;

namespace dib {

// Every field ReadHeader reads lies in a header's first HeaderPeek bytes.
constexpr size_t HeaderPeek = 56;

// An RLE picture may be larger than its data, but not by more than this many pixels per byte
// (a delta escape of 4 bytes skips at most 255 x 255 pixels).
constexpr int64_t MaxRLEPixelsPerByte = 16384;

// What is wrong with a header, for the caller to word.
enum class TFault : uint8_t {
    None,
    Truncated,        // fewer bytes than the header (or the masks after it) needs
    HeaderSize,       // a size no header kind has
    Size,             // width or height 0, negative width, or the height -2^31
    Embedded,         // JPEG or PNG data in a bitmap header
    BitCount,         // a depth the header kind does not have
    Compression,      // an unknown compression
    CompressionDepth, // RLE8, RLE4 or bit fields at a depth they do not apply to
    TopDownRLE,       // RLE rows are always stored bottom-up
    TooLarge,         // a side beyond the caller's limit
    Masks,            // bit fields that are empty, overlap, have gaps or exceed the depth
    TableCount,       // more colors than a table can hold
};

// The fields of a header as stored.
struct THeader {
    uint32_t Size = 0;  // of the header itself
    uint32_t Bytes = 0; // of the header and the masks that follow it
    bool Core = false;
    int32_t Width = 0;
    int32_t Height = 0; // negative: top-down
    uint16_t BitCount = 0;
    uint32_t Compression = BI_RGB;
    uint32_t SizeImage = 0;
    uint32_t ClrUsed = 0;
    uint32_t ClrImportant = 0;
    uint32_t Masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha
};

// A header judged sound, with what reading its parts needs.
struct TFormat {
    int32_t Width = 0;
    int32_t Height = 0; // rows, positive
    bool TopDown = false;
    int BitCount = 0;
    uint32_t Compression = BI_RGB; // BI_ALPHABITFIELDS is read as BI_BITFIELDS
    // Red, green and blue fields of 16- and 32-bit pixels (the defaults without bit fields:
    // 5-5-5 and 8-8-8).
    uint32_t Masks[3] = {0, 0, 0};
    int EntrySize = 4;        // bytes of a color entry: 3 after a core header
    uint32_t TableSpan = 0;   // entries the color table takes up (deeper pictures may carry one)
    uint32_t TableColors = 0; // entries of it the pixels can use (8 bits or fewer)
    int64_t Stride = 0;       // bytes of a stored row

    bool RLE() const { return Compression == BI_RLE8 || Compression == BI_RLE4; }
    bool BitFields() const { return Compression == BI_BITFIELDS; }
};

// Reads the header at P. Avail is how many bytes follow P in all; P must hold min(Avail,
// HeaderPeek) of them. Faults: Truncated, HeaderSize.
TFault ReadHeader(const uint8_t* P, size_t Avail, THeader& H);

// Judges a header and fills Format. Neither side may pass MaxSide. The checks run in the order
// the faults are listed.
TFault CheckFormat(const THeader& H, int32_t MaxSide, TFormat& Format);

// Bytes of a row of Width pixels at Bits, padded to 4 bytes as stored, and unpadded.
constexpr int64_t RowBytes(int64_t Width, int Bits) {
    return ((Width * Bits + 31) / 32) * 4;
}
constexpr int64_t UnpaddedRowBytes(int64_t Width, int Bits) {
    return (Width * Bits + 7) / 8;
}

// Where the pixels of a packed DIB start, counted from its header: after the masks and the
// whole color table.
inline int64_t PackedPixelOffset(const THeader& H, const TFormat& F) {
    return int64_t{H.Bytes} + int64_t{F.TableSpan} * F.EntrySize;
}

// The fewest bytes of uncompressed rows that hold the picture: every row, but the last may
// lack its padding.
inline int64_t MinimumPixelBytes(const TFormat& F) {
    return F.Stride * (F.Height - 1) + UnpaddedRowBytes(F.Width, F.BitCount);
}

// Whether Bytes of RLE data could describe the picture (see MaxRLEPixelsPerByte).
inline bool RLEFitsData(const TFormat& F, int64_t Bytes) {
    return int64_t{F.Width} * F.Height <= (Bytes + 2) * MaxRLEPixelsPerByte;
}

// The first Count entries of the color table at P, as 0x00RRGGBB.
std::vector<uint32_t> ReadColorTable(const uint8_t* P, size_t Count, int EntrySize);

// One stored row (uncompressed, or an RLE picture's decoded row) as 0xAARRGGBB per pixel:
// indices through Table (an index past it is black), bit fields expanded, 24 bits as they are.
// The fourth byte is kept from 32-bit rows without bit fields; otherwise it is 0.
void ExpandRow(const TFormat& F, std::span<const uint32_t> Table, const uint8_t* Src,
               uint32_t* Out);

// What stopped RLE data, and where.
struct TRLEFault {
    enum TKind : uint8_t {
        None,
        OffPicture,    // a run or a delta leaves the picture
        EndsEarly,     // the data ends before the last row without an end marker
        EndsInDelta,   // the data ends inside a delta escape
        EndsInAbsolute // the data ends inside an absolute run
    } Kind = None;
    int32_t Count = 0;  // OffPicture: pixels of the run (0 for a delta)
    int32_t Column = 0; // OffPicture: where it started
    int32_t Row = 0;    // OffPicture, EndsEarly: row from the top
    explicit operator bool() const { return Kind != None; }
};

// Decodes RLE8 or RLE4 data into zeroed rows of 8 or 4 bits (Top: the top row, Stride bytes
// from one row to the next). Data that stops after the last row needs no end marker.
TRLEFault DecodeRLE(const uint8_t* Data, size_t Size, const TFormat& F, uint8_t* Top,
                    size_t Stride);

} // namespace dib
} // namespace mv
