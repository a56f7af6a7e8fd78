/*
 * Tests a writer that builds an 8- or 24-bit device-independent bitmap for a TBitmap, and a reader
 * that converts a bitmap to a format and hands out its rows. The writer is made for a bitmap, a
 * format, a size and an optional palette. It holds a header block (a 40-byte header, plus a
 * 256-entry color table at 8 bits) and a pixel block of rows padded to four bytes, stored bottom
 * row first. Callers ask for rows by top-down index, then call Store or let the destructor store,
 * and the bitmap receives the picture. A writer never asked for a row leaves the bitmap as it was.
 * The palette's entry count survives as the important-color count through the bitmap's BMP saving
 * and loading.
 */
#include "gif/render/DIB.h"

#include "platform/formats/Bmp.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mv;

namespace {

// Copies the header block's first 40 bytes into a header struct so its fields can be compared.
BITMAPINFOHEADER HeaderOf(const TDIBWriter& W) {
    BITMAPINFOHEADER H;
    std::memcpy(&H, W.HeaderBlock(), sizeof H);
    return H;
}

// Entry i holds levels i / 36, (i / 6) % 6 and i % 6, each times 51, for red, green and blue.
// Entry 1 is (0, 0, 51) and entry 215 is (255, 255, 255); a Count below 216 gives the first
// entries of that cube.
HPALETTE CubePalette(int Count) {
    std::vector<TPaletteEntry> E;
    for (int i = 0; i < Count; ++i)
        E.push_back({uint8_t(51 * (i / 36)), uint8_t(51 * ((i / 6) % 6)), uint8_t(51 * (i % 6)),
                     PC_NOCOLLAPSE});
    return CreatePalette(E.data(), Count);
}

} // namespace

TEST(DIBWriter, EightBitStrideAndRowOrder) {
    TBitmap B;
    TDIBWriter W(&B, pf8bit, 3, 2, nullptr);
    auto* Row0 = static_cast<uint8_t*>(W.RowAddress(0));
    auto* Row1 = static_cast<uint8_t*>(W.RowAddress(1));
    const auto* Base = static_cast<const uint8_t*>(W.PixelBlock());
    // Three bytes pad to a stride of 4; with 2 rows, the top row starts at 4 × (2 − 1) = 4.
    EXPECT_EQ(Row0 - Base, 4); // the top row is stored last
    EXPECT_EQ(Row1, Base);
    EXPECT_EQ(W.PixelBlockSize(), 8);
    // 1064 is the 40-byte header plus 256 table entries of 4 bytes each.
    EXPECT_EQ(W.HeaderBlockSize(), 1064);
}

TEST(DIBWriter, TwentyFourBitStrideIsPadded) {
    TBitmap B;
    TDIBWriter W(&B, pf24bit, 5, 3, nullptr);
    auto* Row2 = static_cast<uint8_t*>(W.RowAddress(2));
    auto* Row1 = static_cast<uint8_t*>(W.RowAddress(1));
    // 5 pixels × 3 bytes = 15, padded to 16; row 1 sits one stride above row 2 in memory.
    EXPECT_EQ(Row1 - Row2, 16);
    EXPECT_EQ(W.HeaderBlockSize(), 40);
    BITMAPINFOHEADER H = HeaderOf(W);
    EXPECT_EQ(H.biBitCount, 24);
    // A 24-bit header carries no table, so both color counts are 0 and the header block is the
    // bare 40 bytes.
    EXPECT_EQ(H.biClrUsed, 0u);
    EXPECT_EQ(H.biClrImportant, 0u);
    // A positive height marks the rows as stored bottom up.
    EXPECT_EQ(H.biHeight, 3);
}

TEST(DIBWriter, ColorTableFromAShortPalette) {
    TBitmap B;
    TDIBWriter W(&B, pf8bit, 2, 2, CubePalette(216));
    W.RowAddress(0);
    BITMAPINFOHEADER H = HeaderOf(W);
    EXPECT_EQ(H.biSize, 40u);
    // The table has 256 slots even for a 216-entry palette; only the palette's entries count as
    // important.
    EXPECT_EQ(H.biClrUsed, 256u);
    EXPECT_EQ(H.biClrImportant, 216u);
    // The table follows the 40-byte header, four bytes per entry in blue, green, red, reserved
    // order.
    const uint8_t* T = W.HeaderBlock() + 40;
    // Entry 1 is (0, 0, 51): blue first.
    EXPECT_EQ(T[4], 51);
    EXPECT_EQ(T[5], 0);
    EXPECT_EQ(T[6], 0);
    EXPECT_EQ(T[7], 0); // flags become 0
    // Slots 216 to 255, bytes 864 to 1023, must be zero.
    for (int i = 216 * 4; i < 1024; ++i) ASSERT_EQ(T[i], 0) << i;
}

TEST(DIBWriter, NoPaletteGivesZeroTable) {
    TBitmap B;
    TDIBWriter W(&B, pf8bit, 1, 1, nullptr);
    W.RowAddress(0);
    // With no palette, no entry is important and all 1024 table bytes are zero.
    EXPECT_EQ(HeaderOf(W).biClrImportant, 0u);
    const uint8_t* T = W.HeaderBlock() + 40;
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(T[i], 0);
}

TEST(DIBWriter, ArgumentAndRowErrors) {
    TBitmap B;
    // Each format tried here besides 8 and 24 bits is refused at construction with the same
    // message.
    for (TPixelFormat F : {pf1bit, pf4bit, pf15bit, pf16bit, pf32bit, pfDevice, pfCustom}) {
        try {
            TDIBWriter W(&B, F, 2, 2, nullptr);
            FAIL() << int(F);
        } catch (const GIFException& E) {
            EXPECT_STREQ(E.what(), "Unsupported PixelFormat");
        }
    }
    // A zero or negative size is refused on either side, width or height.
    for (auto [W, H] : {std::pair{0, 5}, {5, 0}, {-1, 5}, {5, -3}}) {
        try {
            TDIBWriter Wr(&B, pf8bit, W, H, nullptr);
            FAIL() << W << "x" << H;
        } catch (const GIFException& E) {
            EXPECT_STREQ(E.what(), "Invalid image dimensions");
        }
    }
    TDIBWriter W(&B, pf8bit, 4, 3, nullptr);
    // Row indices run from 0 to height − 1. Both -1 and 3 fall outside a 3-row picture and throw
    // EInvalidGraphicOperation, not the constructor's GIFException.
    for (int Row : {-1, 3}) {
        try {
            W.RowAddress(Row);
            FAIL() << Row;
        } catch (const EInvalidGraphicOperation& E) {
            EXPECT_STREQ(E.what(), "Scan line index out of range");
        }
    }
}

TEST(DIBWriter, DestroyStoresTheDIBIntoTheBitmap) {
    TBitmap B;
    {
        TDIBWriter W(&B, pf8bit, 3, 2, CubePalette(216));
        static_cast<uint8_t*>(W.RowAddress(0))[0] = 5;
        static_cast<uint8_t*>(W.RowAddress(0))[2] = 7;
        std::memset(W.RowAddress(1), 215, 3);
        EXPECT_TRUE(B.Empty()); // the bitmap changes only at the end
    }
    ASSERT_EQ(B.Width(), 3);
    ASSERT_EQ(B.Height(), 2);
    EXPECT_EQ(B.PixelFormat(), pf8bit);
    auto* R0 = static_cast<uint8_t*>(B.ScanLine(0));
    EXPECT_EQ(R0[0], 5);
    EXPECT_EQ(R0[2], 7);
    EXPECT_EQ(static_cast<uint8_t*>(B.ScanLine(1))[1], 215);
    RGBQUAD T[256];
    ASSERT_EQ(GetDIBColorTable(B.Canvas().Handle(), 0, 256, T), 256u);
    // Slot 215 is white from the cube palette; slot 216 is padding and reads as black.
    EXPECT_EQ(T[215], (RGBQUAD{255, 255, 255, 0}));
    EXPECT_EQ(T[216], (RGBQUAD{0, 0, 0, 0}));

    TBitmap C;
    {
        TDIBWriter W(&C, pf24bit, 2, 2, nullptr);
        auto* P = static_cast<uint8_t*>(W.RowAddress(1));
        // Bytes go blue, green, red, so 1, 2, 3 written to row 1 read back as RGB(3, 2, 1) at (0,
        // 1).
        P[0] = 1, P[1] = 2, P[2] = 3;
        std::memset(W.RowAddress(0), 9, 6);
    }
    EXPECT_EQ(C.PixelFormat(), pf24bit);
    EXPECT_EQ(C.Canvas().Pixels(0, 1), TColor(RGB(3, 2, 1)));
}

TEST(DIBWriter, WithoutRowsTheBitmapStaysAsItWas) {
    TBitmap B(4, 4, pf24bit);
    B.Canvas().Brush().SetColor(clRed);
    B.Canvas().FillRect(Rect(0, 0, 4, 4));
    { TDIBWriter W(&B, pf8bit, 9, 9, nullptr); }
    EXPECT_EQ(B.Width(), 4);
    EXPECT_EQ(B.PixelFormat(), pf24bit);
    EXPECT_EQ(B.Canvas().Pixels(3, 3), clRed);
}

TEST(DIBWriter, StoreReleasesTheGlobalBlock) {
    TBitmap B;
    TDIBWriter W(&B, pf8bit, 2, 2, nullptr);
    W.RowAddress(0);
    const void* P = W.PixelBlock();
    EXPECT_TRUE(GlobalHandle(P));
    // After Store, the old pixel address is no longer a global memory block and the writer reports
    // no block, yet the bitmap already holds the picture.
    W.Store();
    EXPECT_FALSE(GlobalHandle(P));
    EXPECT_EQ(W.PixelBlock(), nullptr);
    EXPECT_EQ(B.Width(), 2);
}

TEST(DIBWriter, TheBitmapTakesThePixelBlockOver) {
    // No copy: the block the rows were written into holds the bitmap's rows, top row first.
    TBitmap B;
    TDIBWriter W(&B, pf8bit, 3, 3, nullptr);
    for (int Y = 0; Y < 3; ++Y) std::memset(W.RowAddress(Y), 10 * Y + 1, 3);
    const void* Block = W.PixelBlock();
    W.Store();
    EXPECT_EQ(B.ScanLine(0), Block);
    for (int Y = 0; Y < 3; ++Y) EXPECT_EQ(static_cast<uint8_t*>(B.ScanLine(Y))[2], 10 * Y + 1);
}

TEST(DIBWriter, ImportantColorsSurviveSavingAndLoading) {
    // The writer marks the palette's entries important; the bitmap keeps that count through
    // its own BMP files.
    TBitmap B;
    {
        TDIBWriter W(&B, pf8bit, 2, 2, CubePalette(216));
        std::memset(W.RowAddress(0), 0, 2);
        std::memset(W.RowAddress(1), 215, 2);
    }
    // The stored bitmap reports the 216 palette entries as important.
    EXPECT_EQ(B.Handle()->ClrImportant, 216u);
    TMemoryStream Saved;
    B.SaveToStream(Saved);
    BITMAPINFOHEADER H;
    // The BMP file header takes 14 bytes, so the info header starts at byte 14.
    std::memcpy(&H, Saved.Bytes().data() + 14, sizeof H);
    EXPECT_EQ(H.biClrUsed, 256u);
    EXPECT_EQ(H.biClrImportant, 216u);

    TBitmap Reloaded;
    Saved.SetPosition(0);
    Reloaded.LoadFromStream(Saved);
    EXPECT_EQ(Reloaded.Handle()->ClrImportant, 216u);
    TMemoryStream Again;
    Reloaded.SaveToStream(Again);
    // Saving the reloaded bitmap reproduces the file byte for byte, important count included.
    EXPECT_EQ(Again.Bytes(), Saved.Bytes());

    // A table set from a palette says nothing about importance any more.
    Reloaded.SetPalette(CubePalette(16));
    EXPECT_EQ(Reloaded.Handle()->ClrImportant, 0u);
}

TEST(DIBReader, ConvertsTheBitmapAndKeepsTheFormat) {
    TBitmap B(3, 2, pf8bit);
    static_cast<uint8_t*>(B.ScanLine(0))[1] = 10 + 5 * 36; // (255, 0, 0) in the halftone cube
    {
        TDIBReader R(&B, pf24bit);
        auto* P = static_cast<uint8_t*>(R.RowAddress(0));
        // Pixel 1 fills bytes 3 to 5 in blue, green, red order, so its red 255 is the last of
        // them.
        EXPECT_EQ(P[3], 0);
        EXPECT_EQ(P[4], 0);
        EXPECT_EQ(P[5], 255);
        // A 2-row bitmap has only rows 0 and 1.
        EXPECT_THROW(R.RowAddress(2), EInvalidGraphicOperation);
    }
    // After reading at 24 bits, the bitmap itself is left in 24-bit format once the reader is
    // gone.
    EXPECT_EQ(B.PixelFormat(), pf24bit);
}

TEST(DIBReader, MonochromeMaskReadAsEightBit) {
    // A mask bitmap read at 8 bits keeps 0 for clear pixels and a non-zero value for set ones.
    const uint16_t Bits[2] = {0x00A0, 0x0040}; // rows of whole words; bits 1010 / 0100
    HBITMAP M = CreateBitmap(4, 2, 1, 1, Bits);
    TBitmap B;
    B.SetHandle(M);
    // A handle from CreateBitmap with one plane and one bit per pixel reads back as pf1bit.
    EXPECT_EQ(B.PixelFormat(), pf1bit);
    TDIBReader R(&B, pf8bit);
    auto* R0 = static_cast<uint8_t*>(R.RowAddress(0));
    auto* R1 = static_cast<uint8_t*>(R.RowAddress(1));
    // The non-zero checks fall on pixels 0 and 2 of row 0 and pixel 1 of row 1, the set bits of
    // the two words.
    EXPECT_NE(R0[0], 0);
    EXPECT_EQ(R0[1], 0);
    EXPECT_NE(R0[2], 0);
    EXPECT_EQ(R0[3], 0);
    EXPECT_EQ(R1[0], 0);
    EXPECT_NE(R1[1], 0);
}
