// The fixed palettes and the choices the reduction driver makes for each method and dither
// kind: which palette, which lookup, which pixels, and the settings it refuses.
#include "gif/color/Reduction.h"
#include "gif/GIFBase.h"
#include "tests/gif/color/ReductionTestUtil.h"
#include "tests/support/CubeTable.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mv;
using namespace mv::colortest;

// Each fixed palette is checked by its size and a few entries chosen so that an off-by-one in its
// build would show: the ends and one inner entry of the cube, a ramp entry with its flags, the
// black-and-white pair and each system gray level.
TEST(FixedPalettes, EntriesAreBuiltExactly) {
    auto Cube = Netscape216Entries();
    ASSERT_EQ(Cube.size(), 216u);
    // The sum checks that the first cube entry is black; the bitwise AND is 255 only when all
    // three channels of the last entry are 255, so that entry is white.
    EXPECT_EQ(Cube[0].Red + Cube[0].Green + Cube[0].Blue, 0);
    EXPECT_EQ(Cube[215].Red & Cube[215].Green & Cube[215].Blue, 255);
    // Cube index is 36 × red level + 6 × green level + blue level, each level worth 51: levels (2,
    // 3, 4) sit at index 94 and give (102, 153, 204).
    EXPECT_EQ(Cube[2 * 36 + 3 * 6 + 4].Red, 102);
    EXPECT_EQ(Cube[2 * 36 + 3 * 6 + 4].Green, 153);
    EXPECT_EQ(Cube[2 * 36 + 3 * 6 + 4].Blue, 204);
    EXPECT_EQ(Cube[100].Flags, 0);
    auto Ramp = GrayRampEntries();
    ASSERT_EQ(Ramp.size(), 256u);
    EXPECT_EQ(Ramp[77].Green, 77);
    // Ramp entry N is gray N and carries PC_NOCOLLAPSE, while the cube entry just checked carries
    // no flags.
    EXPECT_EQ(Ramp[77].Flags, PC_NOCOLLAPSE);
    auto BW = BlackWhiteEntries();
    ASSERT_EQ(BW.size(), 2u);
    EXPECT_EQ(BW[1].Blue, 255);
    EXPECT_EQ(BW[0].Flags, 4);
    auto SG = SystemGrayEntries();
    ASSERT_EQ(SG.size(), 4u);
    EXPECT_EQ(SG[1].Red, 128);
    EXPECT_EQ(SG[2].Green, 192);
    EXPECT_EQ(SG[3].Blue, 255);
}

// The expected indices follow the cube formula: (255, 0, 0) is 5 × 36 = 180, white is 5 × 36 + 5 ×
// 6 + 5 = 215, and (51, 51, 51) is 36 + 6 + 1 = 43.
TEST(Reduction, DefaultsMapToTheCube) {
    auto Source =
        Bitmap24(5, {{255, 0, 0}, {0, 0, 0}, {255, 255, 255}, {47, 47, 47}, {48, 48, 48}});
    auto R = ReduceToPalette(Source.get(), rdNetscape216, dkNearest, 8, nullptr);
    // The cube's computed lookup, the nearest level per channel: (47, 47, 47) and
    // (48, 48, 48) both become (51, 51, 51).
    EXPECT_EQ(Indices(*R), (std::vector<uint8_t>{180, 0, 215, 43, 43}));
    // The result's table has 256 slots here: the 216 cube entries, then zeroed padding.
    // PaletteSize reads the important-color count, so it reports 216, not 256.
    std::vector<RGBQUAD> Table = QuadsOf(Netscape216Entries());
    Table.resize(256, RGBQUAD{});
    EXPECT_EQ(ColorTable(*R), Table);
    EXPECT_EQ(PaletteSize(*R), 216u);
    EXPECT_EQ(ColorTable(*R)[43].rgbRed, 51);

    // The whole table, one pixel after another without diffusion, on rows of both directions.
    std::vector<TRGB> Pixels;
    std::vector<uint8_t> Want;
    // Each cube case goes into one row of N pixels, and that row is then appended to itself. The
    // picture therefore has two rows, and each case is met once left to right and once right to
    // left. With dkNearest there is no error to carry, so the direction must not change any index.
    for (const cubetest::TCubeCase& C : cubetest::CubeCases) {
        Pixels.push_back({C.Red, C.Green, C.Blue});
        Want.push_back(C.Index);
    }
    const int N = static_cast<int>(Pixels.size());
    Pixels.insert(Pixels.end(), Pixels.begin(), Pixels.end());
    Want.insert(Want.end(), Want.begin(), Want.end());
    // A width of N makes the doubled vector exactly two rows for Bitmap24.
    auto TablePicture = Bitmap24(N, Pixels);
    EXPECT_EQ(Indices(*ReduceToPalette(TablePicture.get(), rdNetscape216, dkNearest, 8, nullptr)),
              Want);
}

TEST(Reduction, GrayAndMonochromeMethods) {
    auto Source = Bitmap24(4, {{200, 100, 50}, {127, 127, 127}, {128, 128, 128}, {0, 255, 0}});
    // (200, 100, 50) lands on ramp entry 124, above its plain channel mean of about 116, so the
    // gray lookup does not weight the three channels equally.
    EXPECT_EQ(Indices(*ReduceToPalette(Source.get(), rdGray256, dkNearest, 8, nullptr))[0], 124);
    auto R = ReduceToPalette(Source.get(), rdMonochrome, dkNearest, 8, nullptr);
    // For grays the monochrome split falls between 127 and 128, and pure green counts as white.
    EXPECT_EQ(Indices(*R), (std::vector<uint8_t>{0, 0, 1, 1}));
    ASSERT_EQ(PaletteSize(*R), 2u);
    std::vector<RGBQUAD> Table = ColorTable(*R);
    // Only the first two slots are compared; the rest of the table is padding.
    Table.resize(2);
    EXPECT_EQ(Table, QuadsOf(BlackWhiteEntries()));
}

TEST(Reduction, SystemGrayCellsFollowTheFirstColorAsked) {
    // (64,64,64) ties 0 and 128 and takes index 0; later pixels of its cell (64..71 on every
    // channel) answer 0 as well, although (71,71,71) alone would go to 128.
    auto Source = Bitmap24(3, {{64, 64, 64}, {71, 71, 71}, {70, 65, 68}});
    EXPECT_EQ(Indices(*ReduceToPalette(Source.get(), rdSystemGray, dkNearest, 8, nullptr)),
              (std::vector<uint8_t>{0, 0, 0}));
    // Asked first and alone, (71, 71, 71) is nearer 128 than 64 and gets index 1. The zeros above
    // therefore come from the cell that (64, 64, 64) filled first, not from a fixed rule.
    auto Alone = Bitmap24(1, {{71, 71, 71}});
    EXPECT_EQ(Indices(*ReduceToPalette(Alone.get(), rdSystemGray, dkNearest, 8, nullptr)),
              (std::vector<uint8_t>{1}));
}

// Every method and dither kind, taken by the numeric range of the two enums, runs over the same 11
// × 7 picture of random colors. The fixed seed keeps the run repeatable.
TEST(Reduction, EveryMethodAndKindGivesIndicesIntoItsPalette) {
    const int W = 11, H = 7;
    const std::vector<TRGB> Pixels = RandomColors(W * H, 21);
    // Only rdGivenPalette is expected to map to these three entries, although every method is
    // handed the same handle.
    const std::vector<TPaletteEntry> GivenEntries = {
        {10, 20, 30, 0}, {200, 100, 0, 0}, {0, 0, 0, 0}};
    HPALETTE Given = CreatePalette(GivenEntries.data(), 3);
    for (int M = rdSystem20; M <= rdGivenPalette; ++M)
        for (int K = dkNearest; K <= dkBurkes; ++K) {
            SCOPED_TRACE(::testing::Message() << "method " << M << ", kind " << K);
            auto Method = static_cast<TReductionMethod>(M);
            auto Source = Bitmap24(W, Pixels);
            auto R = ReduceToPalette(Source.get(), Method, static_cast<TDitherKind>(K), 8, Given);
            std::vector<uint8_t> Out = Indices(*R);
            ASSERT_EQ(Out.size(), 77u);
            // An index is valid only below the palette's own count, not below the 256 table slots,
            // so a padding slot can never be chosen.
            const size_t Count = PaletteSize(*R);
            for (uint8_t I : Out) ASSERT_LT(I, Count);
            std::vector<RGBQUAD> Palette = ColorTable(*R);
            Palette.resize(Count);
            switch (Method) {
            case rdSystem20:
                EXPECT_EQ(Palette, QuadsOf(DefaultPalette()));
                break;
            case rdHalftone:
                EXPECT_EQ(Palette, QuadsOf(CreateHalftonePalette(nullptr)));
                break;
            case rdSystemGray:
                EXPECT_EQ(Palette, QuadsOf(SystemGrayEntries()));
                break;
            case rdGray256:
                EXPECT_EQ(Palette, QuadsOf(GrayRampEntries()));
                break;
            case rdGivenPalette:
                EXPECT_EQ(Palette, QuadsOf(Given));
                break;
            case rdOctree:
                EXPECT_EQ(Count, 77u); // every pixel's color, exactly
                break;
            case rdOctreeSystem:
                EXPECT_EQ(Count, 256u);
                break;
            default:
                break;
            }
            if (K == dkNearest) {
                // Without diffusion every pixel maps as the method's lookup maps it, in
                // serpentine order: a fresh one over the result's palette answers the same.
                std::vector<TPaletteEntry> Entries;
                for (const RGBQUAD& Q : Palette)
                    Entries.push_back({Q.rgbRed, Q.rgbGreen, Q.rgbBlue, 0});
                HPALETTE Same = CreatePalette(Entries.data(), static_cast<int>(Entries.size()));
                // A fresh mapping of the same method over the same entries is walked in the
                // driver's own pixel order. Any cells it caches then fill in that same order,
                // which the system-gray test shows can change an answer.
                TPaletteMapping Fresh(Method, dkNearest, Same, W);
                ASSERT_TRUE(Fresh.Valid());
                for (int Y = 0; Y < H; ++Y)
                    for (int J = 0; J < W; ++J) {
                        // Odd rows run right to left: with W = 11, row 1 starts at X = 10 and ends
                        // at X = 0.
                        int X = Y % 2 ? W - 1 - J : J;
                        const TRGB& C = Pixels[Y * W + X];
                        uint8_t R8, G8, B8;
                        ASSERT_EQ(Out[Y * W + X],
                                  Fresh.Lookup()->MapColor(C[0], C[1], C[2], R8, G8, B8))
                            << X << "," << Y;
                    }
            }
        }
}

// The three distinct colors give three entries: black takes 0, blue 1 and red 2, and both red
// pixels share index 2.
TEST(Reduction, OctreePalettesHoldThePicturesColors) {
    auto Source = Bitmap24(4, {{255, 0, 0}, {0, 0, 255}, {0, 0, 0}, {255, 0, 0}});
    auto R = ReduceToPalette(Source.get(), rdOctree, dkNearest, 8, nullptr);
    // Only as many entries as leaves: no undefined entries reach the frame.
    EXPECT_EQ(Indices(*R), (std::vector<uint8_t>{2, 1, 0, 2}));
    ASSERT_EQ(PaletteSize(*R), 3u);
    EXPECT_EQ(ColorTable(*R)[1].rgbBlue, 255);

    // With the system colors, the octree's entries sit between the first ten system colors at
    // slots 0–9 and the last ten at slots 246–255.
    auto S = ReduceToPalette(Source.get(), rdOctreeSystem, dkNearest, 8, nullptr);
    auto Sys = QuadsOf(DefaultPalette());
    ASSERT_EQ(PaletteSize(*S), 256u);
    std::vector<RGBQUAD> Table = ColorTable(*S);
    for (int I = 0; I < 10; ++I) {
        EXPECT_EQ(Table[I], Sys[I]);
        EXPECT_EQ(Table[246 + I], Sys[10 + I]);
    }
    // Red, octree entry 2 in the plain reduction, moves up past the ten leading system colors to
    // slot 12.
    EXPECT_EQ(Table[12].rgbRed, 255);
}

TEST(Reduction, PaletteBitsOutsideZeroToEightAreClamped) {
    // OctreeColorCount is 2 to the power of the bits after clamping them to 0..8: 3 gives 8, 9 and
    // 40 act as 8 and give 256, and -5 acts as 0 and gives 1.
    EXPECT_EQ(OctreeColorCount(0), 1);
    EXPECT_EQ(OctreeColorCount(3), 8);
    EXPECT_EQ(OctreeColorCount(8), 256);
    EXPECT_EQ(OctreeColorCount(9), 256);
    EXPECT_EQ(OctreeColorCount(40), 256);
    EXPECT_EQ(OctreeColorCount(-5), 1);
    // The 800 pixels make 20 rows of 40, far more pixels than 256, so the bit count is what limits
    // the palette.
    auto Source = Bitmap24(40, RandomColors(800, 3)); // 800 colors
    auto Reduce = [&](int Bits) {
        return ReduceToPalette(Source.get(), rdOctree, dkNearest, Bits, nullptr);
    };
    auto At8 = Reduce(8);
    EXPECT_LE(PaletteSize(*At8), 256u);
    EXPECT_GT(PaletteSize(*At8), 200u);
    auto At9 = Reduce(9);
    // A bit count of 9 must give exactly the reduction of 8, in both count and table.
    EXPECT_EQ(PaletteSize(*At9), PaletteSize(*At8));
    EXPECT_EQ(ColorTable(*At9), ColorTable(*At8));
    EXPECT_EQ(PaletteSize(*Reduce(-1)), 1u);
    EXPECT_LE(PaletteSize(*Reduce(2)), 4u);
}

TEST(Reduction, RefusedSettingsGiveNoReduction) {
    auto Source = Bitmap24(3, RandomColors(9, 1));
    // Every call uses 8 bits. The palette defaults to none, which rdGivenPalette refuses.
    auto Reduce = [&](TReductionMethod M, TDitherKind K, const HPALETTE& P = nullptr) {
        return ReduceToPalette(Source.get(), M, K, 8, P);
    };
    // rdNone reduces nothing: the picture comes back as a 24-bit copy.
    auto Copy = Reduce(rdNone, dkNearest);
    EXPECT_EQ(Copy->PixelFormat(), pf24bit);
    EXPECT_EQ(Copy->Width(), 3);
    // Method values 10 and 255 and kind value 7 lie outside their enums; each gives an empty
    // bitmap rather than an exception.
    EXPECT_TRUE(Reduce(static_cast<TReductionMethod>(10), dkNearest)->Empty());
    EXPECT_TRUE(Reduce(static_cast<TReductionMethod>(255), dkNearest)->Empty());
    EXPECT_TRUE(Reduce(rdNetscape216, static_cast<TDitherKind>(7))->Empty());
    EXPECT_TRUE(Reduce(rdGivenPalette, dkNearest)->Empty());
    // A palette without entries cannot even be made: the driver gets none.
    std::vector<TPaletteEntry> Empty;
    EXPECT_TRUE(Reduce(rdGivenPalette, dkNearest, CreatePalette(Empty.data(), 0))->Empty());
    // Burkes diffusion over the cube still yields an 8-bit result with one index per pixel, 3 × 3
    // = 9.
    auto Burkes = Reduce(rdNetscape216, dkBurkes);
    EXPECT_EQ(Burkes->PixelFormat(), pf8bit);
    EXPECT_EQ(Indices(*Burkes).size(), 9u);
    // A picture without pixels gives the octree no colors, hence no palette to map to; the
    // cube has one, and its writer refuses a picture of no rows.
    TBitmap None;
    // The two refusals differ in kind: the octree path gives an empty result, while the cube path
    // throws GIFException.
    EXPECT_TRUE(ReduceToPalette(&None, rdOctree, dkNearest, 8, nullptr)->Empty());
    EXPECT_THROW(ReduceToPalette(&None, rdNetscape216, dkFloydSteinberg, 8, nullptr), GIFException);
}
