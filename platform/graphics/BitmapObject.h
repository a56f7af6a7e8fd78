// Bitmaps as the GDI object: pixels in one of the platform's formats with their color table.
#pragma once

#include "platform/graphics/Color.h"
#include "platform/graphics/Handle.h"
#include "platform/graphics/Palette.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mv {

enum TPixelFormat : uint8_t {
    pfDevice = 0,
    pf1bit = 1,
    pf4bit = 2,
    pf8bit = 3,
    pf15bit = 4,
    pf16bit = 5,
    pf24bit = 6,
    pf32bit = 7,
    pfCustom = 8
};

// The largest bitmap made at all: 4 GiB, four times the largest picture a reader admits (a
// BMP of 2^28 pixels at 32 bits), so that a size no check caught fails here, not in the system.
constexpr uint64_t MaxBitmapBytes = uint64_t{1} << 32;

// The pixels of a bitmap: rows from the top, each Stride bytes (a multiple of 4), in one of
// the formats 1, 4, 8 bits with a color table; 16 bits with bit masks (5-5-5 or 5-6-5); 24 bits
// (blue, green, red); 32 bits (blue, green, red, x). A monochrome bitmap is 1 bit per pixel
// whose 0 is black and 1 white, and takes part in raster operations with the text and
// background colors. A DDB is a device bitmap: 32 bits, no color table reachable through a
// device context.
class TBitmapObject : public TGDIObject {
public:
    uint32_t ObjectType() const override { return OBJ_BITMAP; }

    // Makes Width x Height pixels at BitCount (1, 4, 8, 16, 24, 32), zeroed unless Clear is
    // false. Raises EOutOfMemory when the memory cannot be had.
    void Allocate(int32_t Width, int32_t Height, int BitCount, bool Clear = true);

    int32_t Width = 0;
    int32_t Height = 0;
    int BitCount = 0;
    int32_t Stride = 0;
    bool Monochrome = false;         // a device monochrome bitmap (CreateBitmap with 1 bit)
    bool DIB = true;                 // false: a device bitmap (DDB)
    std::vector<RGBQUAD> ColorTable; // for 1, 4 and 8 bits
    // For 16 bits: the red, green and blue masks (0x7C00/0x03E0/0x001F or 0xF800/0x07E0/0x001F).
    uint32_t RedMask = 0, GreenMask = 0, BlueMask = 0;
    // Number of device contexts this bitmap is selected into (a bitmap can be in one only).
    int SelectedCount = 0;
    // Color-table entries a BMP file marked important (biClrImportant; 0 means all). Kept so
    // that a bitmap read and written again says the same.
    uint32_t ClrImportant = 0;

    // Takes Block over as the pixels (no copy): Width x Height at BitCount in rows of the
    // stride Allocate would give, top row first, starting Offset bytes into Block.
    void Adopt(std::unique_ptr<uint8_t[]> Block, size_t Offset, int32_t Width, int32_t Height,
               int BitCount);

    uint8_t* Row(int32_t Y) { return FBase + static_cast<size_t>(Y) * Stride; }
    const uint8_t* Row(int32_t Y) const { return FBase + static_cast<size_t>(Y) * Stride; }
    uint8_t* Bits() { return FBase; }
    size_t ByteSize() const { return static_cast<size_t>(Stride) * static_cast<size_t>(Height); }

    // The color of pixel (X, Y) as 0x00BBGGRR (monochrome: black or white).
    COLORREF PixelColor(int32_t X, int32_t Y) const;
    // A deep copy.
    HBITMAP Clone() const;

private:
    std::unique_ptr<uint8_t[]> FPixels; // the block that holds the pixels
    uint8_t* FBase = nullptr;           // the top row, inside FPixels
};

// Asks the system to back a large block of fresh memory with huge pages, so that its first
// use costs a few page faults rather than one per 4 KiB. Small blocks are left alone.
void AdviseLargeBlock(void* Block, size_t Bytes);

// A monochrome bitmap when Planes x BitCount is 1 (Bits: rows of whole 16-bit words, most
// significant bit leftmost, 1 = white); otherwise a DDB (Bits ignored for other depths than
// 24 and 32, where they are rows of whole 16-bit words too). Bits may be null (zeroed pixels).
HBITMAP CreateBitmap(int32_t Width, int32_t Height, uint32_t Planes, uint32_t BitCount,
                     const void* Bits);
// A bitmap in the format of what DC shows: monochrome for a memory DC holding a monochrome
// bitmap (as it does when just made), a 32-bit DDB otherwise.
HBITMAP CreateCompatibleBitmap(const HDC& DC, int32_t Width, int32_t Height);

} // namespace mv
