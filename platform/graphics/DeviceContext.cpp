// Device contexts and the raster operations between them.
#include "platform/graphics/DeviceContext.h"

#include "platform/graphics/PixelAccess.h"

#include "platform/core/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include <sys/mman.h>

namespace mv {

using namespace pixel;

// ---------------------------------------------------------------------------
// Screen and device contexts

namespace {
// 0 means the depth has not been decided yet; ScreenBitsPerPixel fills it on first use.
std::atomic<int> ScreenBits{0};
}

// The first caller reads MORVELLAN_SCREEN_BPP once: "8" gives 8, while an unset variable, "0",
// "64" or text that atoi reads as 0 gives 32. compare_exchange keeps a value already stored by
// another thread or by SetScreenBitsPerPixel, and the final load answers whichever won.
int ScreenBitsPerPixel() {
    int B = ScreenBits.load();
    if (B != 0) return B;
    int Value = 32;
    if (const char* E = std::getenv("MORVELLAN_SCREEN_BPP")) {
        int V = std::atoi(E);
        if (V >= 1 && V <= 32) Value = V;
    }
    int Expected = 0;
    ScreenBits.compare_exchange_strong(Expected, Value);
    return ScreenBits.load();
}

// Values outside 1..32 are ignored; a valid one overrides even a depth already read from the
// environment.
void SetScreenBitsPerPixel(int Bits) {
    if (Bits >= 1 && Bits <= 32) ScreenBits.store(Bits);
}

namespace {
HBITMAP DefaultMemoryBitmap() {
    // Every memory DC starts with a 1 x 1 monochrome bitmap of its own.
    return CreateBitmap(1, 1, 1, 1, nullptr);
}

// Fails for a null handle and for a DC that ReleaseDC or DeleteDC has marked invalid, so other
// copies of a released handle fail too.
bool CheckDC(const HDC& DC) {
    if (!DC || !DC->Valid) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}
} // namespace

// Each DC starts with the default palette; text, background and stretch mode take the defaults of
// their declarations.
TDeviceContext::TDeviceContext(TKind Kind) : Palette(DefaultPalette()), FKind(Kind) {}

// Only a null window, meaning the screen, gets a DC. A screen DC has no bitmap, so drawing to it
// does nothing and reading from it yields nothing.
HDC GetDC(const HWND& Window) {
    if (Window) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::make_shared<TDeviceContext>(TDeviceContext::dcScreen);
}

// Memory DCs are not released here (0, left valid); any other DC is marked invalid and the
// caller's handle is reset.
int ReleaseDC(const HWND&, HDC& DC) {
    if (!DC || DC->Kind() == TDeviceContext::dcMemory) return 0;
    DC->Valid = false;
    DC.reset();
    return 1;
}

// The DC draws straight into Surface; the surface's selection count is left alone, and
// SelectObject refuses bitmaps on this kind of DC.
HDC CreateDisplayDC(const HBITMAP& Surface) {
    auto DC = std::make_shared<TDeviceContext>(TDeviceContext::dcDisplay);
    DC->Bitmap = Surface;
    return DC;
}

// DC is only checked for validity (null is allowed) and its format is not copied. SelectedCount =
// 1 marks the default bitmap as taken, so SelectObject refuses it for any other DC.
HDC CreateCompatibleDC(const HDC& DC) {
    if (DC && !DC->Valid) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto M = std::make_shared<TDeviceContext>(TDeviceContext::dcMemory);
    M->Bitmap = DefaultMemoryBitmap();
    if (!M->Bitmap) return nullptr;
    M->Bitmap->SelectedCount = 1;
    return M;
}

// A memory DC gives up its bitmap's selection so that bitmap can be selected elsewhere; a display
// DC only drops its surface.
bool DeleteDC(HDC& DC) {
    if (!CheckDC(DC)) return false;
    if (DC->Kind() == TDeviceContext::dcMemory && DC->Bitmap) --DC->Bitmap->SelectedCount;
    DC->Bitmap.reset();
    DC->Valid = false;
    DC.reset();
    return true;
}

// Monochrome only for a memory DC whose current bitmap is monochrome, which includes a fresh
// memory DC with its 1 x 1 default; otherwise 32 bits whatever the screen depth.
HBITMAP CreateCompatibleBitmap(const HDC& DC, int32_t Width, int32_t Height) {
    if (DC && DC->Valid && DC->Kind() == TDeviceContext::dcMemory && DC->Bitmap &&
        DC->Bitmap->Monochrome)
        return CreateBitmap(Width, Height, 1, 1, nullptr);
    return CreateBitmap(Width, Height, 1, 32, nullptr);
}

// A null DC is allowed. At 8 bits per pixel NUMCOLORS is 20, RASTERCAPS is RC_PALETTE and
// SIZEPALETTE is 256; at 32 they are -1, 0 and 0. Resolution and dots per inch are fixed.
int GetDeviceCaps(const HDC& DC, int Index) {
    if (DC && !DC->Valid) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    int Bits = ScreenBitsPerPixel();
    switch (Index) {
    case BITSPIXEL:
        return Bits;
    case PLANES:
        return 1;
    case NUMCOLORS:
        return Bits <= 8 ? 20 : -1;
    case RASTERCAPS:
        return Bits <= 8 ? RC_PALETTE : 0;
    case SIZEPALETTE:
        return Bits <= 8 ? (1 << Bits) : 0;
    case HORZRES:
        return 1920;
    case VERTRES:
        return 1080;
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    default:
        return 0;
    }
}

// A bitmap goes only into a memory DC and only when no DC holds it; counts move from the old
// bitmap to the new, and the old one is answered. Reselecting the current bitmap answers it
// unchanged.
HGDIOBJ SelectObject(const HDC& DC, const HGDIOBJ& Object) {
    if (!CheckDC(DC) || !Object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (auto B = HandleCast<TBitmapObject>(Object)) {
        if (DC->Kind() != TDeviceContext::dcMemory) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (B == DC->Bitmap) return B;
        if (B->SelectedCount > 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        HBITMAP Old = DC->Bitmap;
        if (Old) --Old->SelectedCount;
        DC->Bitmap = B;
        ++B->SelectedCount;
        return Old;
    }
    // Palettes are handed on to SelectPalette; every other kind of object is refused.
    if (auto P = HandleCast<TPaletteObject>(Object)) return SelectPalette(DC, P, false);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

// The third argument is ignored; the previous palette is answered.
HPALETTE SelectPalette(const HDC& DC, const HPALETTE& Palette, bool) {
    if (!CheckDC(DC) || !Palette) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HPALETTE Old = DC->Palette;
    DC->Palette = Palette;
    return Old;
}

// 0xFFFFFFFF for a bad DC, 0 above 8 bits per pixel. 236 is 256 less the 20 static colors
// NUMCOLORS reports, so a 256-entry palette gives 236 and a 16-entry one gives 16.
uint32_t RealizePalette(const HDC& DC) {
    if (!CheckDC(DC)) return 0xFFFFFFFF;
    if (ScreenBitsPerPixel() > 8 || !DC->Palette) return 0;
    // The static colors stay; the rest of the system palette takes the logical entries.
    return static_cast<uint32_t>(std::min<size_t>(DC->Palette->Entries().size(), 236));
}

// Only for a memory DC holding a DIB of at most 8 bits. A 16-entry table read from index 10 with
// Count 10 copies min(10, 16 - 10) = 6 entries.
uint32_t GetDIBColorTable(const HDC& DC, uint32_t StartIndex, uint32_t Count, RGBQUAD* Colors) {
    if (!CheckDC(DC) || !Colors) return 0;
    const HBITMAP& B = DC->Bitmap;
    if (!B || !B->DIB || B->BitCount > 8 || DC->Kind() != TDeviceContext::dcMemory) return 0;
    if (StartIndex >= B->ColorTable.size()) return 0;
    uint32_t N =
        std::min<uint32_t>(Count, static_cast<uint32_t>(B->ColorTable.size()) - StartIndex);
    std::copy_n(B->ColorTable.begin() + StartIndex, N, Colors);
    return N;
}

int SetStretchBltMode(const HDC& DC, int Mode) {
    // Modes outside BLACKONWHITE..HALFTONE are refused with 0; otherwise the previous mode is
    // answered.
    if (!CheckDC(DC) || Mode < BLACKONWHITE || Mode > HALFTONE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int Old = DC->StretchMode;
    DC->StretchMode = Mode;
    return Old;
}

COLORREF SetTextColor(const HDC& DC, COLORREF Color) {
    if (!CheckDC(DC)) return CLR_INVALID;
    COLORREF Old = DC->TextColor;
    // Bits above the low 24 are dropped before the color is stored.
    DC->TextColor = Color & 0xFFFFFF;
    return Old;
}

COLORREF SetBkColor(const HDC& DC, COLORREF Color) {
    if (!CheckDC(DC)) return CLR_INVALID;
    COLORREF Old = DC->BkColor;
    // Bits above the low 24 are dropped before the color is stored.
    DC->BkColor = Color & 0xFFFFFF;
    return Old;
}

COLORREF GetTextColor(const HDC& DC) {
    return CheckDC(DC) ? DC->TextColor : CLR_INVALID;
}
COLORREF GetBkColor(const HDC& DC) {
    return CheckDC(DC) ? DC->BkColor : CLR_INVALID;
}

// Drawing writes bitmap bytes directly, so nothing is waiting to be flushed.
bool GdiFlush() {
    return true;
}

// ---------------------------------------------------------------------------
// Raster operations

namespace {

// Puts colors and source values into the destination's format.
class TValueConverter {
public:
    // For an indexed destination the shared mapper of its color table is fetched and its mutex
    // held until the converter is destroyed, so one blit or fill maps colors without other users
    // of that table in between.
    TValueConverter(TBitmapObject& Dest, const HDC& DestDC) : FDest(Dest), FDestDC(DestDC) {
        if (Dest.BitCount <= 8 && !Dest.Monochrome) {
            auto S = TColorMapper::ForTable(Dest.ColorTable);
            FMapper = S.Mapper;
            FLock = std::unique_lock<std::mutex>(*S.Lock);
        }
    }

    // Monochrome gives 1 when the color equals SourceBk and 0 otherwise; other indexed formats
    // take the mapper's index; 16 bits pack each channel into the bitmap's masks; wider formats go
    // through SwapRB.
    uint32_t FromColor(COLORREF C, COLORREF SourceBk) {
        C &= 0xFFFFFF;
        switch (FDest.BitCount) {
        case 1:
        case 4:
        case 8:
            if (FDest.Monochrome) return C == SourceBk ? 1 : 0;
            return FMapper->Map(GetRValue(C), GetGValue(C), GetBValue(C));
        case 16:
            return PackMasked(GetRValue(C), FDest.RedMask) |
                   PackMasked(GetGValue(C), FDest.GreenMask) |
                   PackMasked(GetBValue(C), FDest.BlueMask);
        default:
            return SwapRB(C);
        }
    }

    // A table from every value of an indexed (or monochrome) source to destination values.
    void BuildIndexTable(const TBitmapObject& Src, const HDC& SrcDC) {
        // One entry per possible source value: 2 for monochrome, 256 for 8 bits. With an identical
        // table and a destination at least as deep, values pass through unchanged.
        int N = 1 << Src.BitCount;
        FIndexTable.assign(static_cast<size_t>(N), 0);
        bool SameTable = !Src.Monochrome && !FDest.Monochrome && Src.BitCount <= FDest.BitCount &&
                         FDest.BitCount <= 8 && Src.ColorTable == FDest.ColorTable;
        for (int v = 0; v < N; ++v) {
            if (SameTable) {
                FIndexTable[static_cast<size_t>(v)] = static_cast<uint32_t>(v);
            } else if (Src.Monochrome && FDest.Monochrome) {
                FIndexTable[static_cast<size_t>(v)] = static_cast<uint32_t>(v);
            } else if (Src.Monochrome) {
                // A monochrome source paints 0 in the text color and 1 in the background color.
                COLORREF C = v ? FDestDC->BkColor : FDestDC->TextColor;
                // The destination is not monochrome in this branch, so SourceBk is unused;
                // 0x1000000 lies above every 24-bit color and could never match anyway.
                FIndexTable[static_cast<size_t>(v)] = FromColor(C, 0x1000000);
            } else {
                // For a monochrome destination the source DC's background becomes 1 and every
                // other color 0.
                FIndexTable[static_cast<size_t>(v)] =
                    FromColor(ValueToColor(Src, static_cast<uint32_t>(v)), SrcDC->BkColor);
            }
        }
    }
    const std::vector<uint32_t>& IndexTable() const { return FIndexTable; }
    // Null unless the destination is indexed and not monochrome.
    TColorMapper* Mapper() { return FMapper.get(); }

private:
    TBitmapObject& FDest;
    // A reference to the caller's handle: the converter must not outlive it.
    const HDC& FDestDC;
    std::shared_ptr<TColorMapper> FMapper;
    std::unique_lock<std::mutex> FLock;
    std::vector<uint32_t> FIndexTable;
};

// Combines source and destination bits by a raster operation (no pattern is involved).
inline uint32_t ApplyRop(uint32_t Rop, uint32_t S, uint32_t D) {
    // For index 0xCC the low nibble 0xC sets bits 4 and 8, so R = (S & ~D) | (S & D) = S. The
    // upper nibble, the half where the pattern is 1, is never looked at.
    uint32_t Index = (Rop >> 16) & 0xFF;
    // With no pattern (P = 0) the low four bits of the index give f(S, D) at bit 2S + D.
    uint32_t R = 0;
    if (Index & 1) R |= ~S & ~D;
    if (Index & 2) R |= ~S & D;
    if (Index & 4) R |= S & ~D;
    if (Index & 8) R |= S & D;
    return R;
}

inline uint32_t ValueMask(const TBitmapObject& B) {
    // 4 bits gives 0xF, 16 gives 0xFFFF, 24 and 32 give 0xFFFFFF.
    return B.BitCount >= 24 ? 0xFFFFFF : B.BitCount == 16 ? 0xFFFF : (1u << B.BitCount) - 1;
}

inline bool RopUsesSource(uint32_t Rop) {
    uint32_t I = (Rop >> 16) & 0xFF;
    // Bits 0, 1, 4 and 5 are the results with S = 0; shifting by 2 lines up the results with S =
    // 1. For index 0xAA both give 0x22, so the source is unused; for 0xCC they are 0x33 and 0x00.
    return ((I >> 2) & 0x33) != (I & 0x33);
}

// After MakeGeometry every size is positive and mirroring is carried by the flip flags.
struct TBlitGeometry {
    int32_t X, Y, W, H;     // destination (positive sizes)
    int32_t SX, SY, SW, SH; // source (positive sizes)
    bool FlipX = false, FlipY = false;
};

// Source column (or row) for destination offset i of n, sampling without averaging.
inline int32_t SampleIndex(int32_t i, int32_t n, int32_t srcN, bool Flip) {
    // Samples the centre of each destination pixel: k = (2i + 1) * srcN / (2n). Four pixels from
    // two give 0, 0, 1, 1; flipped, 1, 1, 0, 0. n must not be 0.
    int32_t k = static_cast<int32_t>((static_cast<int64_t>(2 * i + 1) * srcN) / (2 * int64_t{n}));
    return Flip ? srcN - 1 - k : k;
}

// One destination pixel's span [Lo, Hi) of source offsets (at least one).
inline void SpanOf(int32_t i, int32_t n, int32_t srcN, bool Flip, int32_t& Lo, int32_t& Hi) {
    // Ten source pixels onto four give [0,2), [2,5), [5,7), [7,10). When enlarging, a span can
    // come out empty and is widened to one pixel; flipping maps [Lo, Hi) to [srcN - Hi, srcN -
    // Lo).
    Lo = static_cast<int32_t>((static_cast<int64_t>(i) * srcN) / n);
    Hi = static_cast<int32_t>((static_cast<int64_t>(i + 1) * srcN) / n);
    if (Hi <= Lo) Hi = Lo + 1;
    if (Flip) {
        int32_t L = srcN - Hi, H = srcN - Lo;
        Lo = L;
        Hi = H;
    }
}

bool DoStretch(const HDC& Dest, const HDC& Source, TBlitGeometry G, uint32_t Rop,
               const HBITMAP& Mask, int32_t MaskX, int32_t MaskY, uint32_t BackRop) {
    TBitmapObject* D = Dest->Bitmap.get();
    // An empty destination or rectangle counts as success with nothing drawn.
    if (!D || D->Width == 0 || D->Height == 0 || G.W == 0 || G.H == 0) return true;
    // With a mask the background operation can need the source even when the foreground does not.
    bool UsesSource = RopUsesSource(Rop) || (Mask && RopUsesSource(BackRop));
    TBitmapObject* S = UsesSource && Source ? Source->Bitmap.get() : nullptr;
    if (UsesSource && !S) {
        // A screen DC shows nothing that could be read.
        return true;
    }
    // A source of zero size cannot be sampled, so nothing is drawn.
    if (UsesSource && (G.SW == 0 || G.SH == 0)) return true;
    int Mode = Dest->StretchMode;
    bool Stretching = UsesSource && (G.SW != G.W || G.SH != G.H);

    // Built before the loops, so the mapper lock is held for the whole blit.
    TValueConverter Conv(*D, Dest);
    bool SourceIndexed = S && S->BitCount <= 8;
    if (SourceIndexed) Conv.BuildIndexTable(*S, Source);
    const uint32_t DMask = ValueMask(*D);
    // Without a source DC, white stands in as the background for monochrome conversion.
    const COLORREF SrcBk = Source ? Source->BkColor : 0xFFFFFF;

    // Destination columns inside the destination bitmap.
    int32_t X0 = std::max(G.X, 0), X1 = std::min(G.X + G.W, D->Width);
    int32_t Y0 = std::max(G.Y, 0), Y1 = std::min(G.Y + G.H, D->Height);
    if (X0 >= X1 || Y0 >= Y1) return true;
    int32_t N = X1 - X0;

    // Source column per destination column (-1 outside the source bitmap).
    std::vector<int32_t> Cols(static_cast<size_t>(N), 0);
    std::vector<int32_t> SpanLo, SpanHi;
    // Combining only applies when shrinking in some direction under one of these three modes;
    // every other case picks one source pixel per destination pixel.
    bool Combine = Stretching &&
                   (Mode == BLACKONWHITE || Mode == WHITEONBLACK || Mode == HALFTONE) &&
                   (G.SW > G.W || G.SH > G.H);
    if (S) {
        for (int32_t x = X0; x < X1; ++x) {
            int32_t sx = G.SX + SampleIndex(x - G.X, G.W, G.SW, G.FlipX);
            Cols[static_cast<size_t>(x - X0)] = (sx >= 0 && sx < S->Width) ? sx : -1;
        }
        if (Combine) {
            SpanLo.resize(static_cast<size_t>(N));
            SpanHi.resize(static_cast<size_t>(N));
            for (int32_t x = X0; x < X1; ++x) {
                int32_t Lo, Hi;
                SpanOf(x - G.X, G.W, G.SW, G.FlipX, Lo, Hi);
                // Spans are clamped to the source bitmap and may become empty, which skips that
                // pixel.
                SpanLo[static_cast<size_t>(x - X0)] = std::clamp(G.SX + Lo, 0, S->Width);
                SpanHi[static_cast<size_t>(x - X0)] = std::clamp(G.SX + Hi, 0, S->Width);
            }
        }
    }

    std::vector<uint32_t> Vals(static_cast<size_t>(N), 0);
    // Have marks the pixels that get written in the current row; it is reset to 1 after each row.
    std::vector<uint8_t> Have(static_cast<size_t>(N), 1);
    // The general path: read the raw value, then go through the index table or through a color.
    auto SourceValue = [&](const uint8_t* Row, int32_t sx) -> uint32_t {
        uint32_t V = ReadValue(*S, Row, sx);
        if (SourceIndexed) return V < Conv.IndexTable().size() ? Conv.IndexTable()[V] : 0;
        return Conv.FromColor(ValueToColor(*S, V), SrcBk);
    };

    for (int32_t y = Y0; y < Y1; ++y) {
        uint8_t* DRow = D->Row(y);
        bool RowValid = true;
        // Without a source no row is sampled, so every value stays 0 and the operation sees S = 0;
        // this offset only places the mask row.
        int32_t CurrentSY = G.SY + (y - G.Y);
        if (S) {
            int32_t sy = G.SY + SampleIndex(y - G.Y, G.H, G.SH, G.FlipY);
            CurrentSY = sy;
            // A source row outside the bitmap leaves the whole destination row untouched.
            if (sy < 0 || sy >= S->Height) RowValid = false;
            if (RowValid && !Combine) {
                const uint8_t* SRow = S->Row(sy);
                // One loop over the columns; the common formats get a reader of their own.
                auto Sample = [&, C = Cols.data(), V = Vals.data(),
                               Hv = Have.data()](auto ValueOf) {
                    for (int32_t i = 0; i < N; ++i) {
                        const int32_t sx = C[i];
                        if (sx < 0) {
                            Hv[i] = 0;
                            continue;
                        }
                        V[i] = ValueOf(sx);
                    }
                };
                const bool DirectSource = S->BitCount == 24 || S->BitCount == 32;
                const bool DirectDest = D->BitCount == 24 || D->BitCount == 32;
                const int BS = S->BitCount / 8;
                // Direct pixels are read as blue, green, red bytes, so the mapper gets P[2], P[1],
                // P[0]. integral_constant makes the multiplier a compile-time 3 or 4.
                if (DirectSource && D->BitCount == 8 && !D->Monochrome) {
                    // Bytes per pixel as a constant: the mapping loop is the hot one.
                    TColorMapper* M = Conv.Mapper();
                    auto Mapped = [&](auto Bytes) {
                        Sample([&](int32_t sx) {
                            const uint8_t* P = SRow + Bytes * sx;
                            return M->Map(P[2], P[1], P[0]);
                        });
                    };
                    if (BS == 3)
                        Mapped(std::integral_constant<int, 3>{});
                    else
                        Mapped(std::integral_constant<int, 4>{});
                } else if (SourceIndexed) {
                    const uint32_t* T = Conv.IndexTable().data();
                    Sample([&](int32_t sx) { return T[ReadValue(*S, SRow, sx)]; });
                } else if (DirectSource && DirectDest) {
                    Sample([&](int32_t sx) {
                        const uint8_t* P = SRow + BS * sx;
                        return static_cast<uint32_t>(P[0] | (P[1] << 8) | (P[2] << 16));
                    });
                } else {
                    Sample([&](int32_t sx) { return SourceValue(SRow, sx); });
                }
            } else if (RowValid && Combine) {
                int32_t Lo, Hi;
                SpanOf(y - G.Y, G.H, G.SH, G.FlipY, Lo, Hi);
                Lo = std::clamp(G.SY + Lo, 0, S->Height);
                Hi = std::clamp(G.SY + Hi, 0, S->Height);
                for (int32_t i = 0; i < N; ++i) {
                    int32_t XL = SpanLo[static_cast<size_t>(i)],
                            XH = SpanHi[static_cast<size_t>(i)];
                    if (XL >= XH || Lo >= Hi) {
                        Have[static_cast<size_t>(i)] = 0;
                        continue;
                    }
                    // Rounded averages: values 10 and 13 give (23 + 1) / 2 = 12. A monochrome
                    // source is painted in the destination DC's background (1) and text (0) colors
                    // before averaging.
                    if (Mode == HALFTONE) {
                        uint64_t R = 0, Gs = 0, B = 0, Cnt = 0;
                        for (int32_t sy2 = Lo; sy2 < Hi; ++sy2) {
                            const uint8_t* SRow = S->Row(sy2);
                            for (int32_t sx = XL; sx < XH; ++sx) {
                                COLORREF C = ValueToColor(*S, ReadValue(*S, SRow, sx));
                                if (S->Monochrome)
                                    C = ReadValue(*S, SRow, sx) ? Dest->BkColor : Dest->TextColor;
                                R += GetRValue(C);
                                Gs += GetGValue(C);
                                B += GetBValue(C);
                                ++Cnt;
                            }
                        }
                        COLORREF Avg = RGB(static_cast<uint8_t>((R + Cnt / 2) / Cnt),
                                           static_cast<uint8_t>((Gs + Cnt / 2) / Cnt),
                                           static_cast<uint8_t>((B + Cnt / 2) / Cnt));
                        Vals[static_cast<size_t>(i)] = Conv.FromColor(Avg, SrcBk);
                    } else {
                        // Eliminated pixels are and-ed (black wins) or or-ed (white wins).
                        uint32_t Acc = Mode == BLACKONWHITE ? DMask : 0;
                        for (int32_t sy2 = Lo; sy2 < Hi; ++sy2) {
                            const uint8_t* SRow = S->Row(sy2);
                            for (int32_t sx = XL; sx < XH; ++sx) {
                                uint32_t V = SourceValue(SRow, sx);
                                Acc = Mode == BLACKONWHITE ? (Acc & V) : (Acc | V);
                            }
                        }
                        Vals[static_cast<size_t>(i)] = Acc;
                    }
                }
            }
        }
        if (!RowValid) continue;

        // The mask is read at the source pixel's place (relative to the source origin).
        const uint8_t* MRow = nullptr;
        if (Mask) {
            int32_t MY = MaskY + (CurrentSY - G.SY);
            MRow = (MY >= 0 && MY < Mask->Height) ? Mask->Row(MY) : nullptr;
        }

        // An 8-bit destination under SRCCOPY without mask stores each value as one byte, with no
        // read of the destination.
        if (Rop == SRCCOPY && !Mask && D->BitCount == 8) {
            for (int32_t i = 0; i < N; ++i)
                if (Have[static_cast<size_t>(i)])
                    DRow[X0 + i] = static_cast<uint8_t>(Vals[static_cast<size_t>(i)]);
        } else {
            for (int32_t i = 0; i < N; ++i) {
                if (!Have[static_cast<size_t>(i)]) continue;
                int32_t x = X0 + i;
                uint32_t R = Rop;
                if (Mask) {
                    // The mask column follows the sampled source column, or the destination offset
                    // when there is no source. Bits run from the top bit down: MX = 10 reads byte
                    // 1, bit 5.
                    int32_t MX =
                        MaskX + ((S ? Cols[static_cast<size_t>(i)] : x - G.X + G.SX) - G.SX);
                    // A pixel outside the mask has a clear bit and takes the background operation.
                    bool Bit = MRow && MX >= 0 && MX < Mask->Width &&
                               ((MRow[MX >> 3] >> (7 - (MX & 7))) & 1);
                    // A set mask bit takes the foreground operation.
                    R = Bit ? Rop : BackRop;
                }
                uint32_t V;
                // Index 0xCC copies the source, so the destination is not read.
                if (((R >> 16) & 0xFF) == 0xCC) {
                    V = Vals[static_cast<size_t>(i)];
                } else {
                    uint32_t DV = ReadValue(*D, DRow, x);
                    // The mask keeps the result within the destination's width, since ~S and ~D
                    // set every higher bit.
                    V = ApplyRop(R, Vals[static_cast<size_t>(i)], DV) & DMask;
                }
                WriteValue(*D, DRow, x, V);
            }
        }
        std::fill(Have.begin(), Have.end(), 1);
    }
    return true;
}

// A negative size counts back from Pos: the span starts Size + 1 earlier and runs mirrored.
void Unmirror(int32_t& Pos, int32_t& Size, bool& Flip) {
    // Pos 10 and Size -4 become Pos 7 and Size 4, covering 7..10 in mirrored order.
    if (Size >= 0) return;
    Pos += Size + 1;
    Size = -Size;
    Flip = !Flip;
}

// The flip flags are shared, so a mirrored destination and a mirrored source cancel out: negative
// widths on both sides copy without mirroring.
TBlitGeometry MakeGeometry(int32_t X, int32_t Y, int32_t W, int32_t H, int32_t SX, int32_t SY,
                           int32_t SW, int32_t SH) {
    TBlitGeometry G{X, Y, W, H, SX, SY, SW, SH};
    Unmirror(G.X, G.W, G.FlipX);
    Unmirror(G.Y, G.H, G.FlipY);
    Unmirror(G.SX, G.SW, G.FlipX);
    Unmirror(G.SY, G.SH, G.FlipY);
    return G;
}

// The source DC has to be valid only when the operation reads it; otherwise it may be null.
bool CheckBlitDCs(const HDC& Dest, const HDC& Source, uint32_t Rop) {
    if (!CheckDC(Dest)) return false;
    if (RopUsesSource(Rop) && !CheckDC(Source)) return false;
    return true;
}

// When source and destination are the same bitmap, the source is read from a copy.
HDC StableSource(const HDC& Dest, const HDC& Source) {
    // Reading from a clone keeps overlapping copies from reading pixels this same blit has already
    // written. The colors are copied because monochrome conversion reads them from the source DC.
    if (Source && Dest && Source->Bitmap && Source->Bitmap == Dest->Bitmap) {
        auto Copy = std::make_shared<TDeviceContext>(TDeviceContext::dcMemory);
        Copy->Bitmap = Source->Bitmap->Clone();
        Copy->BkColor = Source->BkColor;
        Copy->TextColor = Source->TextColor;
        return Copy;
    }
    return Source;
}

} // namespace

bool BitBlt(const HDC& Dest, int32_t X, int32_t Y, int32_t Width, int32_t Height, const HDC& Source,
            int32_t SrcX, int32_t SrcY, uint32_t Rop) {
    if (!CheckBlitDCs(Dest, Source, Rop)) return false;
    // Sizes are made positive, so BitBlt never mirrors, and source and destination sizes match, so
    // it never stretches.
    const TBlitGeometry G = MakeGeometry(X, Y, std::abs(Width), std::abs(Height), SrcX, SrcY,
                                         std::abs(Width), std::abs(Height));
    HDC Src = StableSource(Dest, Source);
    return DoStretch(Dest, Src, G, Rop, nullptr, 0, 0, Rop);
}

bool StretchBlt(const HDC& Dest, int32_t X, int32_t Y, int32_t Width, int32_t Height,
                const HDC& Source, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                uint32_t Rop) {
    if (!CheckBlitDCs(Dest, Source, Rop)) return false;
    // Signed sizes are kept, so negative ones mirror and differing ones stretch.
    const TBlitGeometry G = MakeGeometry(X, Y, Width, Height, SrcX, SrcY, SrcWidth, SrcHeight);
    HDC Src = StableSource(Dest, Source);
    return DoStretch(Dest, Src, G, Rop, nullptr, 0, 0, Rop);
}

bool MaskBlt(const HDC& Dest, int32_t X, int32_t Y, int32_t Width, int32_t Height,
             const HDC& Source, int32_t SrcX, int32_t SrcY, const HBITMAP& Mask, int32_t MaskX,
             int32_t MaskY, uint32_t Rop4) {
    // Rop4 0xAACC0020 gives foreground 0xCC0020 and background 0xAA0020: the top byte becomes the
    // background operation's index, and both keep the foreground's low 16 bits.
    uint32_t Fore = Rop4 & 0x00FFFFFF;
    uint32_t Back = ((Rop4 >> 8) & 0x00FF0000) | (Fore & 0xFFFF);
    // The bits of both operations are or-ed together to decide whether the source DC must be
    // valid.
    if (!CheckBlitDCs(Dest, Source, Fore | Back)) return false;
    // The mask must be monochrome or 1 bit deep, since its rows are read as packed bits.
    if (Mask && !Mask->Monochrome && Mask->BitCount != 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const TBlitGeometry G = MakeGeometry(X, Y, std::abs(Width), std::abs(Height), SrcX, SrcY,
                                         std::abs(Width), std::abs(Height));
    HDC Src = StableSource(Dest, Source);
    if (!Mask) return DoStretch(Dest, Src, G, Fore, nullptr, 0, 0, Fore);
    return DoStretch(Dest, Src, G, Fore, Mask, MaskX, MaskY, Back);
}

bool FillRectColor(const HDC& DC, const TRect& R, COLORREF Color) {
    if (!CheckDC(DC)) return false;
    TBitmapObject* D = DC->Bitmap.get();
    if (!D) return true;
    // Clipped to the bitmap; a rectangle entirely outside it draws nothing but still succeeds.
    TRect Bounds{0, 0, D->Width, D->Height}, C;
    if (!IntersectRect(C, Bounds, R)) return true;
    TValueConverter Conv(*D, DC);
    uint32_t V = Conv.FromColor(Color, 0xFFFFFF);
    // On a monochrome bitmap only pure white sets the bit; every other color gives 0.
    if (D->Monochrome) V = (Color & 0xFFFFFF) == 0xFFFFFF ? 1 : 0;
    for (int32_t y = C.Top; y < C.Bottom; ++y) {
        uint8_t* Row = D->Row(y);
        // An 8-bit row is one byte per pixel, so the run is filled at once.
        if (D->BitCount == 8) {
            std::memset(Row + C.Left, static_cast<int>(V), static_cast<size_t>(C.Width()));
        } else {
            for (int32_t x = C.Left; x < C.Right; ++x) WriteValue(*D, Row, x, V);
        }
    }
    return true;
}

COLORREF GetPixel(const HDC& DC, int32_t X, int32_t Y) {
    if (!CheckDC(DC)) return CLR_INVALID;
    const TBitmapObject* B = DC->Bitmap.get();
    // Coordinates outside the bitmap, or a DC with no bitmap, answer CLR_INVALID.
    if (!B || X < 0 || Y < 0 || X >= B->Width || Y >= B->Height) return CLR_INVALID;
    return B->PixelColor(X, Y);
}

COLORREF SetPixel(const HDC& DC, int32_t X, int32_t Y, COLORREF Color) {
    if (!CheckDC(DC)) return CLR_INVALID;
    TBitmapObject* B = DC->Bitmap.get();
    if (!B || X < 0 || Y < 0 || X >= B->Width || Y >= B->Height) return CLR_INVALID;
    // The answer is the color actually stored, which can differ from Color: on a monochrome bitmap
    // any color other than pure white reads back as the 0 color.
    TValueConverter Conv(*B, DC);
    uint32_t V =
        B->Monochrome ? ((Color & 0xFFFFFF) == 0xFFFFFF ? 1 : 0) : Conv.FromColor(Color, 0);
    WriteValue(*B, B->Row(Y), X, V);
    return B->PixelColor(X, Y);
}

bool TransparentStretchBlt(const HDC& Dest, int32_t X, int32_t Y, int32_t Width, int32_t Height,
                           const HDC& Source, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                           int32_t SrcHeight, const HBITMAP& Mask, int32_t MaskX, int32_t MaskY) {
    // SRCCOPY is checked, so the source DC must always be valid.
    if (!CheckBlitDCs(Dest, Source, SRCCOPY)) return false;
    if (Mask && !Mask->Monochrome && Mask->BitCount != 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const TBlitGeometry G = MakeGeometry(X, Y, Width, Height, SrcX, SrcY, SrcWidth, SrcHeight);
    HDC Src = StableSource(Dest, Source);
    // Without a mask the call is a plain stretched copy. With one, a set bit keeps the destination
    // (DSTCOPY) and a clear bit copies the source, so the source shows only where the mask is 0.
    if (!Mask) return DoStretch(Dest, Src, G, SRCCOPY, nullptr, 0, 0, SRCCOPY);
    return DoStretch(Dest, Src, G, DSTCOPY, Mask, MaskX, MaskY, SRCCOPY);
}

} // namespace mv
