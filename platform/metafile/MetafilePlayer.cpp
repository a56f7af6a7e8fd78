/*
 * Detects, describes and plays metafiles by looking at their first bytes and handing them to the
 * enhanced or Windows reader and player. It also holds small helpers for little-endian floats,
 * UTF-8 and 96-dpi conversion. ReadMetafileInfo has to run first, because PlayMetafile relies on
 * the TMetafileInfo it returns and picks the player from its Kind. For playback the rasterizer's
 * budget, clip rectangle and clip region are swapped out, and they are put back whether playback
 * returns or throws.
 */
#include "platform/metafile/MetafilePlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/metafile/MetafileDC.h"

namespace mv::metafile {

// Copies the bits of the four little-endian bytes into a float instead of casting the pointer.
float GetF32(const uint8_t* p) {
    uint32_t v = ReadLE32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Each code point becomes one to four bytes according to its range; values of 0x110000 and above
// give no bytes and are dropped.
std::string ToUTF8(const std::u32string& S) {
    std::string Out;
    for (char32_t c : S) {
        if (c < 0x80) {
            Out += static_cast<char>(c);
        } else if (c < 0x800) {
            Out += static_cast<char>(0xC0 | (c >> 6));
            Out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            Out += static_cast<char>(0xE0 | (c >> 12));
            Out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            Out += static_cast<char>(0xF0 | (c >> 18));
            Out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            Out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return Out;
}

// Rounds Length * 96 / UnitsPerInch half away from zero. For example, 1000 units at 1440 per inch
// give (96000 + 720) / 1440 = 67, and -1000 gives -67. A divisor that is not positive gives 0.
int64_t To96(int64_t Length, int64_t UnitsPerInch) {
    if (UnitsPerInch <= 0) return 0;
    int64_t P = Length * 96;
    return P >= 0 ? (P + UnitsPerInch / 2) / UnitsPerInch
                  : -((-P + UnitsPerInch / 2) / UnitsPerInch);
}

bool LooksLikeMetafile(const uint8_t* Data, size_t Size) {
    if (!Data) return false;
    // Tests the enhanced layout first (record type 1 plus the signature word at offset 40), then
    // the placeable key, then a plain header of type 1 or 2 with 9 header words.
    if (Size >= 44 && ReadLE32(Data) == 1 && ReadLE32(Data + 40) == 0x464D4520) return true;
    if (Size >= 4 && ReadLE32(Data) == 0x9AC6CDD7) return true;
    if (Size >= 18) {
        uint16_t Type = ReadLE16(Data), HeaderWords = ReadLE16(Data + 2);
        return (Type == 1 || Type == 2) && HeaderWords == 9;
    }
    return false;
}

TMetafileInfo ReadMetafileInfo(const uint8_t* Data, size_t Size) {
    if (!Data || Size == 0) throw EInvalidGraphic("Metafile is empty");
    // A first 32-bit value of 1 is enough to choose the enhanced reader; every other input must
    // pass LooksLikeMetafile to reach the Windows reader.
    if (Size >= 4 && ReadLE32(Data) == 1) return ReadEmfInfo(Data, Size);
    if (LooksLikeMetafile(Data, Size)) return ReadWmfInfo(Data, Size);
    throw EInvalidGraphic(Format(
        "Not a metafile: %zu bytes start neither an enhanced nor a Windows metafile header", Size));
}

void PlayMetafile(const uint8_t* Data, const TMetafileInfo& Info, raster::TRasterizer& Target,
                  double Left, double Top, double Right, double Bottom) {
    if (!Data || Info.Kind == mkNone) return;
    if (!std::isfinite(Left) || !std::isfinite(Top) || !std::isfinite(Right) ||
        !std::isfinite(Bottom))
        return;
    // The work allowed grows with the visible part of the target rectangle.
    raster::TIntRect C = Target.Clip();
    // VW and VH are the overlap of the target rectangle, in either orientation, with the clip. For
    // example, clip 0..800 with Left 100 and Right 1000 gives 700. With 700 by 500 pixels visible
    // the budget is 350000 * 64 + 33554432 = 55954432 units.
    double VW = std::clamp(std::min<double>(C.Right, std::max(Left, Right)) -
                               std::max<double>(C.Left, std::min(Left, Right)),
                           0.0, 1e9);
    double VH = std::clamp(std::min<double>(C.Bottom, std::max(Top, Bottom)) -
                               std::max<double>(C.Top, std::min(Top, Bottom)),
                           0.0, 1e9);
    raster::TWorkBudget Budget;
    Budget.Remaining = static_cast<uint64_t>(VW * VH) * kWorkPerTargetPixel + kWorkAllowance;
    raster::TWorkBudget* Outer = Target.Budget();
    // Budget is a local variable, so the outer budget must be back in place on every exit before
    // Budget goes out of scope.
    Target.SetBudget(&Budget);
    raster::TIntRect SavedClip = Target.Clip();
    // The player's clip regions live in its drawing context: the target gets its own back.
    const raster::TRegion* SavedRegion = Target.ClipRegion();
    try {
        // The drawing context is created inside the try so that it is destroyed before the
        // target's clip and budget are restored.
        TPlayerDC DC(Target, Info, Left, Top, Right, Bottom);
        if (Info.Kind == mkEnhanced)
            PlayEmf(DC, Data, Info);
        else
            PlayWmf(DC, Data, Info);
    } catch (...) {
        Target.SetBudget(Outer);
        Target.SetClip(SavedClip);
        Target.SetClipRegion(SavedRegion);
        throw;
    }
    Target.SetBudget(Outer);
    Target.SetClip(SavedClip);
    Target.SetClipRegion(SavedRegion);
}

} // namespace mv::metafile
