// Pictures for the reduction tests and what they read back from the driver's result: 24-bit
// bitmaps made from colors, the result's indices and its color table.
#pragma once

#include "gif/color/Reduction.h"

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace mv::colortest {

using TRGB = std::array<uint8_t, 3>;

// A 24-bit bitmap of W x (Pixels / W) pixels, rows from the top, then put into Format.
inline std::unique_ptr<TBitmap> Bitmap24(int W, const std::vector<TRGB>& Pixels,
                                         TPixelFormat Format = pf24bit) {
    int H = static_cast<int>(Pixels.size()) / W;
    auto B = std::make_unique<TBitmap>(W, H, pf24bit);
    for (int Y = 0; Y < H; ++Y) {
        auto* Row = static_cast<uint8_t*>(B->ScanLine(Y));
        for (int X = 0; X < W; ++X) {
            const TRGB& C = Pixels[Y * W + X];
            Row[3 * X] = C[2];
            Row[3 * X + 1] = C[1];
            Row[3 * X + 2] = C[0];
        }
    }
    if (Format != pf24bit) B->SetPixelFormat(Format);
    return B;
}

// Count random colors.
inline std::vector<TRGB> RandomColors(size_t Count, unsigned Seed) {
    std::mt19937 Rng(Seed);
    std::vector<TRGB> Pixels(Count);
    for (TRGB& C : Pixels) C = {uint8_t(Rng()), uint8_t(Rng()), uint8_t(Rng())};
    return Pixels;
}

// The pixels of an 8-bit bitmap, rows from the top.
inline std::vector<uint8_t> Indices(TBitmap& B) {
    std::vector<uint8_t> Out;
    for (int Y = 0; Y < B.Height(); ++Y) {
        auto* Row = static_cast<const uint8_t*>(B.ScanLine(Y));
        Out.insert(Out.end(), Row, Row + B.Width());
    }
    return Out;
}

// The color table as a memory device context holding the bitmap reads it.
inline std::vector<RGBQUAD> ColorTable(TBitmap& B) {
    HDC DC = CreateCompatibleDC(nullptr);
    HGDIOBJ Old = SelectObject(DC, B.Handle());
    std::vector<RGBQUAD> Table(300);
    Table.resize(GetDIBColorTable(DC, 0, 300, Table.data()));
    SelectObject(DC, Old);
    DeleteDC(DC);
    return Table;
}

// How many entries of the result's color table are its palette's (the rest is black padding).
inline size_t PaletteSize(TBitmap& B) {
    return B.Handle() ? B.Handle()->ClrImportant : 0;
}

inline RGBQUAD Quad(uint8_t R, uint8_t G, uint8_t B) {
    return RGBQUAD{B, G, R, 0};
}

inline std::vector<RGBQUAD> QuadsOf(const HPALETTE& P) {
    std::vector<RGBQUAD> Q;
    for (const TPaletteEntry& E : P->Entries()) Q.push_back(Quad(E.peRed, E.peGreen, E.peBlue));
    return Q;
}

inline std::vector<RGBQUAD> QuadsOf(const std::vector<TLookupEntry>& Entries) {
    std::vector<RGBQUAD> Q;
    for (const TLookupEntry& E : Entries) Q.push_back(Quad(E.Red, E.Green, E.Blue));
    return Q;
}

} // namespace mv::colortest
