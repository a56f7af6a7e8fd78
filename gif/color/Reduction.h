// Fixed palettes and the color-reduction driver: a picture of any pixel format becomes an 8-bit
// bitmap whose pixels index a palette of at most 256 colors. The reduction method picks the
// palette, the dither kind how each pixel is mapped to it.
#pragma once

#include "gif/color/ColorLookup.h"
#include "gif/color/Ditherers.h"
#include "gif/color/ReductionTypes.h"
#include "platform/formats/Picture.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace mv {

// The fixed palettes' entries, exactly as the palette builders make them.
std::vector<TLookupEntry> Netscape216Entries(); // r x 36 + g x 6 + b = (51r, 51g, 51b), flags 0
std::vector<TLookupEntry> GrayRampEntries();    // i = (i, i, i), flags PC_NOCOLLAPSE
std::vector<TLookupEntry> BlackWhiteEntries();  // black, white, flags PC_NOCOLLAPSE
std::vector<TLookupEntry> SystemGrayEntries();  // 0, 128, 192, 255, flags PC_NOCOLLAPSE

// The fixed palettes as new palette handles, which their callers delete.
HPALETTE BuildNetscape216Palette(); // 216 entries
HPALETTE BuildGrayRampPalette();    // 256 entries
HPALETTE BuildBlackWhitePalette();  // 2 entries
HPALETTE BuildSystemGrayPalette();  // 4 entries
// The halftone palette of the screen's device context, which is released again on every path.
// A context or palette the system refuses raises EOutOfResources.
HPALETTE BuildScreenHalftonePalette();

// A new 8-bit bitmap of Bitmap's size whose pixels index the method's palette, mapped by the
// dither kind; its color table is the palette followed by black entries up to 256. Bitmap is
// read at 24 bits and keeps that format. rdNone gives a 24-bit copy instead. A method or kind
// outside its enumeration, or a palette without entries (rdGivenPalette with none), gives an
// empty bitmap. Palette is used by rdGivenPalette only (a copy of it); PaletteBits by rdOctree.
// Errors propagate after everything made here is freed; no partial result is returned.
std::unique_ptr<TBitmap> ReduceToPalette(TBitmap* Bitmap, TReductionMethod ReductionMethod,
                                         TDitherKind DitherKind, int32_t PaletteBits,
                                         const HPALETTE& Palette);

// PaletteBits as rdOctree uses it: above 8 counts as 8, below 0 as 0; the palette then has
// 2^bits colors (1 to 256).
int32_t OctreeColorCount(int32_t PaletteBits);

// How one reduction maps pixels to its palette: the method's color lookup (the computed one of
// the cube, the gray ramp and black and white, the cached one over Palette for the others) and
// the dither kind's ditherer, for rows of Width pixels. ReduceToPalette runs it over the
// picture's rows; a caller that gets the rows one at a time (a decoder) runs it the same way
// and gets the same indices.
class TPaletteMapping {
public:
    TPaletteMapping(TReductionMethod Method, TDitherKind Kind, const HPALETTE& Palette,
                    int32_t Width);
    TPaletteMapping(const TPaletteMapping&) = delete;
    TPaletteMapping& operator=(const TPaletteMapping&) = delete;

    // False where the driver gives the empty bitmap: a palette without entries, a dither kind
    // outside its enumeration.
    bool Valid() const { return FDitherer != nullptr; }
    // The lookup the pixels are mapped through.
    TColorLookup* Lookup() const { return FLookup.get(); }
    // Maps the next row from the top: BGR holds its pixels (blue, green, red), Indices[x]
    // receives pixel x's palette index, in the ditherer's order (even rows left to right, odd
    // rows right to left).
    void MapRow(const uint8_t* BGR, uint8_t* Indices) {
        FDitherer->DitherRow(BGR, Indices);
        FDitherer->StartNextRow();
    }

private:
    // Freed in this order: the lookup, then the ditherer that used it.
    std::unique_ptr<TDitherEngine> FDitherer;
    std::unique_ptr<TColorLookup> FLookup;
};

} // namespace mv
