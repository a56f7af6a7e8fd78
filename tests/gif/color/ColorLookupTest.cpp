/*
 * Checks the color lookups that turn a red, green, blue color into a palette index and its palette
 * color. The fixed lookups (a 216-color cube, 256 grays, and black and white) are checked against
 * table cases, worked weights and a threshold. Their row loops are also checked against one
 * MapColor call per pixel. The cached lookup is checked for how a cell keeps its first answer, so
 * the first color asked in a cell, or the direction a row runs, decides later answers. A cell that
 * holds no answer yet gets a nearest-by-sum-of-differences search.
 */
#include "gif/color/ColorLookup.h"
#include "tests/support/CubeTable.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace mv;

namespace {

struct TMapped {
    int Index;
    int R, G, B;
};

// The out-channels start at 1, so a lookup that never wrote them would show. MapColor takes red,
// green, blue order.
TMapped Ask(TColorLookup& L, int Red, int Green, int Blue) {
    uint8_t R = 1, G = 1, B = 1;
    int Index = L.MapColor(static_cast<uint8_t>(Red), static_cast<uint8_t>(Green),
                           static_cast<uint8_t>(Blue), R, G, B);
    return {Index, R, G, B};
}

// Builds palette entries from red, green, blue triples, with the fourth field left 0.
std::vector<TLookupEntry> Palette(std::initializer_list<std::array<int, 3>> Colors) {
    std::vector<TLookupEntry> P;
    for (const auto& C : Colors)
        P.push_back({static_cast<uint8_t>(C[0]), static_cast<uint8_t>(C[1]),
                     static_cast<uint8_t>(C[2]), 0});
    return P;
}

} // namespace

// Each channel goes to its nearest level, one pixel at a time and a row at a time (in either
// direction, which a computed answer does not depend on).
TEST(NetscapeLookup, CubeIndicesAndColors) {
    TNetscapeColorLookup L;
    EXPECT_EQ(L.Colors(), 216);
    std::vector<uint8_t> Row, Want;
    for (const cubetest::TCubeCase& C : cubetest::CubeCases) {
        TMapped M = Ask(L, C.Red, C.Green, C.Blue);
        EXPECT_EQ(M.Index, C.Index) << +C.Red << "," << +C.Green << "," << +C.Blue;
        EXPECT_EQ(M.R, cubetest::CubeLevelColor(C.Index, 0));
        EXPECT_EQ(M.G, cubetest::CubeLevelColor(C.Index, 1));
        EXPECT_EQ(M.B, cubetest::CubeLevelColor(C.Index, 2));
        // LookupRow reads pixels as blue, green, red bytes, so each case is pushed in that order.
        Row.insert(Row.end(), {C.Blue, C.Green, C.Red});
        Want.push_back(C.Index);
    }
    for (bool RightToLeft : {false, true}) {
        // 0xEE marks any entry the row loop never wrote.
        std::vector<uint8_t> Got(Want.size(), 0xEE);
        L.LookupRow(Row.data(), Got.data(), static_cast<int32_t>(Got.size()), RightToLeft);
        EXPECT_EQ(Got, Want) << RightToLeft;
    }
}

TEST(GrayAndMonochromeLookups, WeightsAndThreshold) {
    TGrayScaleLookup Gray;
    EXPECT_EQ(Gray.Colors(), 256);
    EXPECT_EQ(Ask(Gray, 255, 255, 255).Index, 255);
    // The expected indices follow (77R + 150G + 29B) / 256 rounded down: pure red is 19635 / 256 =
    // 76, and (200, 100, 50) is 31850 / 256 = 124.
    EXPECT_EQ(Ask(Gray, 255, 0, 0).Index, 76);
    EXPECT_EQ(Ask(Gray, 0, 255, 0).Index, 149);
    EXPECT_EQ(Ask(Gray, 0, 0, 255).Index, 28);
    TMapped M = Ask(Gray, 200, 100, 50);
    EXPECT_EQ(M.Index, 124);
    EXPECT_EQ(M.R, 124);
    EXPECT_EQ(M.B, 124);

    TMonochromeLookup Mono;
    EXPECT_EQ(Mono.Colors(), 2);
    // Cases sit around the threshold. Gray 127 weighs 256 x 127 = 32512 and stays black, while 128
    // weighs 32768 and turns white. Pure green (38250) passes, and pure red (19635) does not.
    struct Case {
        int R, G, B, Index;
    } Cases[] = {{127, 127, 127, 0}, {128, 128, 128, 1}, {255, 0, 0, 0},
                 {0, 255, 0, 1},     {0, 0, 255, 0},     {255, 255, 255, 1}};
    for (const Case& C : Cases) {
        TMapped W = Ask(Mono, C.R, C.G, C.B);
        EXPECT_EQ(W.Index, C.Index) << C.R << "," << C.G << "," << C.B;
        EXPECT_EQ(W.R, C.Index ? 255 : 0);
    }
}

// The row loops of the fixed lookups give what MapColor gives, on every channel value.
TEST(FixedLookups, RowsAgreeWithMapColor) {
    std::mt19937 Rng(7);
    std::vector<uint8_t> Row(3 * 4096);
    for (size_t I = 0; I < Row.size(); ++I) Row[I] = static_cast<uint8_t>(Rng());
    // The first 256 pixels are grays 0..255, so every value appears on every channel. The rest are
    // random.
    for (int C = 0; C < 256; ++C) Row[3 * C] = Row[3 * C + 1] = Row[3 * C + 2] = C;
    TNetscapeColorLookup Cube;
    TGrayScaleLookup Gray;
    TMonochromeLookup Mono;
    // The cached lookup is left out, because its answers depend on the order in which cells are
    // asked.
    for (TColorLookup* L : std::initializer_list<TColorLookup*>{&Cube, &Gray, &Mono}) {
        std::vector<uint8_t> Got(4096);
        L->LookupRow(Row.data(), Got.data(), 4096, false);
        // The bytes are blue, green, red, so they are passed to MapColor in reverse.
        for (int X = 0; X < 4096; ++X)
            ASSERT_EQ(Got[X], Ask(*L, Row[3 * X + 2], Row[3 * X + 1], Row[3 * X]).Index)
                << L->ClassName() << " pixel " << X;
    }
}

TEST(FastLookup, CellQuirks) {
    {
        // Both colors lie in cell 0, which answers its lowest entry.
        auto P = Palette({{0, 0, 0}, {7, 7, 7}});
        TFastColorLookup L(P.data(), 2);
        // (6,6,6) is nearer (7,7,7), yet it gets the lower entry of the cell they share.
        TMapped M = Ask(L, 6, 6, 6);
        EXPECT_EQ(M.Index, 0);
        EXPECT_EQ(M.R, 0);
    }
    {
        // A tie keeps the lowest index.
        auto P = Palette({{0, 0, 100}, {100, 0, 0}});
        TFastColorLookup L(P.data(), 2);
        // (50,0,50) is 100 away from both entries by sum of differences, so the lower index wins.
        TMapped M = Ask(L, 50, 0, 50);
        EXPECT_EQ(M.Index, 0);
        EXPECT_EQ(M.B, 100);
    }
    {
        // Two equal colors: index 1 is never answered.
        auto P = Palette({{10, 20, 30}, {10, 20, 30}});
        TFastColorLookup L(P.data(), 2);
        // The far color also answers 0, because the two entries are always equally distant.
        EXPECT_EQ(Ask(L, 10, 20, 30).Index, 0);
        EXPECT_EQ(Ask(L, 200, 200, 200).Index, 0);
    }
}

TEST(FastLookup, FirstColorAskedFixesTheCell) {
    // (16..23) is one cell. Asked first, (23,23,23) is nearer (40,40,40); (16,16,16) asked later
    // gets the same answer although black is nearer to it.
    auto P = Palette({{0, 0, 0}, {40, 40, 40}});
    {
        TFastColorLookup L(P.data(), 2);
        // (23,23,23) is 51 from (40,40,40) and 69 from black, so index 1 is cached for the cell.
        EXPECT_EQ(Ask(L, 23, 23, 23).Index, 1);
        TMapped M = Ask(L, 16, 16, 16);
        EXPECT_EQ(M.Index, 1);
        EXPECT_EQ(M.G, 40);
    }
    {
        TFastColorLookup L(P.data(), 2);
        // Asked first, (16,16,16) is 48 from black and 72 from gray, so the cell caches 0.
        EXPECT_EQ(Ask(L, 16, 16, 16).Index, 0);
        EXPECT_EQ(Ask(L, 23, 23, 23).Index, 0);
    }
    // A row asked right to left fixes the cell by its last pixel.
    const uint8_t Row[] = {16, 16, 16, 23, 23, 23};
    uint8_t Got[2];
    TFastColorLookup Backwards(P.data(), 2);
    // Right to left visits pixel 1, the 23s, first, so both pixels get 1. Left to right, the 16s
    // come first and both pixels get 0.
    Backwards.LookupRow(Row, Got, 2, true);
    EXPECT_EQ(Got[0], 1);
    EXPECT_EQ(Got[1], 1);
    TFastColorLookup Forwards(P.data(), 2);
    Forwards.LookupRow(Row, Got, 2, false);
    EXPECT_EQ(Got[0], 0);
    EXPECT_EQ(Got[1], 0);
}

TEST(FastLookup, SearchFindsTheNearestBySumOfDifferences) {
    // Each cell is asked once, so every answer is a fresh search: check it against a plain one.
    std::mt19937 Rng(11);
    std::vector<TLookupEntry> P(256);
    for (auto& E : P) E = {uint8_t(Rng()), uint8_t(Rng()), uint8_t(Rng()), 0};
    TFastColorLookup L(P.data(), 256);
    EXPECT_EQ(L.Colors(), 256);
    int Checked = 0;
    // Stepping by 37 never repeats a key. Each key packs 5-bit red, green and blue cells of 8
    // levels each, red lowest, and the asked color lies inside its cell.
    for (int Key = 0; Key < 32768; Key += 37) {
        int R = (Key & 31) * 8 + 3, G = ((Key >> 5) & 31) * 8 + 5, B = (Key >> 10) * 8 + 1;
        bool HasEntry = false;
        for (const auto& E : P)
            HasEntry |=
                TFastColorLookup::CellKey(E.Red, E.Green, E.Blue) == static_cast<uint32_t>(Key);
        // Cells that hold a palette entry answer that entry without a search, so they are skipped.
        if (HasEntry) continue;
        int Best = 1 << 30, BestIndex = -1;
        for (int I = 0; I < 256; ++I) {
            int D = std::abs(P[I].Red - R) + std::abs(P[I].Green - G) + std::abs(P[I].Blue - B);
            // Strict < keeps the lowest index on ties, as the lookup does.
            if (D < Best) Best = D, BestIndex = I;
        }
        TMapped M = Ask(L, R, G, B);
        ASSERT_EQ(M.Index, BestIndex) << R << "," << G << "," << B;
        EXPECT_EQ(M.R, P[BestIndex].Red);
        ++Checked;
    }
    // Fails if nearly every sampled cell was skipped.
    EXPECT_GT(Checked, 500);
}

TEST(FastLookup, CountComesFromThePalette) {
    // A null palette gives no colors whatever count is passed, and counts over 256 are capped.
    TFastColorLookup None(nullptr, 5);
    EXPECT_EQ(None.Colors(), 0);
    std::vector<TLookupEntry> Big(300, TLookupEntry{1, 2, 3, 0});
    TFastColorLookup Capped(Big.data(), 300);
    EXPECT_EQ(Capped.Colors(), 256);
    auto One = Palette({{9, 9, 9}});
    TFastColorLookup Single(One.data(), 1);
    // With one entry, every color maps to it.
    EXPECT_EQ(Ask(Single, 255, 0, 128).Index, 0);
}
