/*
 * Tests of the color table held by a frame (LocalMap) or by the image (ScreenColorMap). They cover
 * appending, reserving room, lookup, deletion, reading and writing table bytes, sorting by usage
 * with pixel remapping, and conversion to and from Windows palettes. Compact and SortByUsage count
 * the frame's pixel indices, so those tests call Place to size the frame and fill IndexData before
 * sorting.
 */
#include "gif/GIFImage.h"
#include "tests/support/GIFTestHelpers.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

using test::Bytes;

// Red sits in the low byte, which is why a table entry for Red writes as 0xFF, 0, 0 and Blue as 0,
// 0, 0xFF.
constexpr TColor Red = 0x0000FF, Green = 0x00FF00, Blue = 0xFF0000, White = 0xFFFFFF;

// Captures exactly what WriteTable emits, padding entries included, so a test can compare whole
// tables byte for byte.
Bytes TableBytes(const TGIFColorMap& Map) {
    TMemoryStream S;
    Map.WriteTable(S);
    return S.Bytes();
}

// Each entry takes three bytes. Three colors pad to four entries (12 bytes), and the 32 entries
// written for 17 colors need 5 index bits.
TEST(ColorMap, WritesEntriesPaddedToAPowerOfTwo) {
    TGIFSubImage Frame(nullptr);
    TGIFColorMap& Map = Frame.LocalMap();
    EXPECT_TRUE(TableBytes(Map).empty());
    EXPECT_EQ(Map.IndexBits(), 0);

    Map.Append(Red);
    EXPECT_EQ(TableBytes(Map), (Bytes{0xFF, 0, 0, 0, 0, 0})); // 1 color as 2 entries
    Map.Append(Green);
    Map.Append(Blue);
    EXPECT_EQ(TableBytes(Map), (Bytes{0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0}));
    for (int i = 3; i < 17; ++i) Map.Append(static_cast<TColor>(i));
    EXPECT_EQ(TableBytes(Map).size(), 96u); // 17 colors as 32 entries
    EXPECT_EQ(Map.IndexBits(), 5);
}

TEST(ColorMap, ReserveRoundsTheRoom) {
    const struct {
        int32_t N, Room;
    } Cases[] = {{1, 16}, {16, 16}, {17, 32}, {200, 224}, {250, 256}, {256, 256}};
    for (const auto& C : Cases) {
        TGIFSubImage Frame(nullptr);
        Frame.LocalMap().Reserve(C.N);
        EXPECT_EQ(Frame.LocalMap().Room(), C.Room) << C.N;
    }
    TGIFSubImage Frame(nullptr);
    Frame.LocalMap().Reserve(100);
    Frame.LocalMap().Reserve(3); // never shrinks
    EXPECT_EQ(Frame.LocalMap().Room(), 128);
}

TEST(ColorMap, LocateSearchesFromTheEndUnlessSorted) {
    TGIFImage Image;
    auto Owned = std::make_unique<TGIFSubImage>(&Image);
    TGIFSubImage* Frame = Owned.get();
    Image.AddFrame(std::move(Owned));
    TGIFColorMap& Map = Frame->LocalMap();
    // The entries are 0 Red, 1 Green, 2 White, 3 Blue, 4 Green and 5 White. An unsorted map
    // searches from the end, so White is found at 5, not 2.
    for (TColor C : {Red, Green, White, Blue, Green, White}) Map.Append(C);
    EXPECT_EQ(Map.Locate(White), 5);
    EXPECT_EQ(Map.Locate(0x123456), -1);

    // Uses: white(2) x3, white(5) x2, red x1: the sort gives white, white, red.
    Frame->Place(0, 0, 6, 1);
    // Place sized the frame to six pixels. These indices leave entries 1, 3 and 4 unused, so
    // Compact drops them and three remain.
    const uint8_t Pixels[6] = {2, 2, 2, 5, 5, 0};
    std::copy(Pixels, Pixels + 6, Frame->IndexData());
    ASSERT_TRUE(Map.Compact());
    ASSERT_TRUE(Map.Sorted());
    EXPECT_EQ(Map.Count(), 3);
    // Entries 0 and 1 now both hold White, and a sorted map answers with the first one.
    EXPECT_EQ(Map.Locate(White), 0);
}

TEST(ColorMap, FindOrAppendOfAPresentColorChangesNothing) {
    TGIFSubImage Frame(nullptr);
    TGIFColorMap& Map = Frame.LocalMap();
    Map.Append(Red);
    Map.Append(Green);
    HPALETTE Cached = Frame.PaletteHandle(); // the change notice drops it
    ASSERT_TRUE(Cached);
    // Green is found at index 1 with no change notice, so the cached handle survives. Blue is new
    // and goes to index 2, and the notice drops the handle.
    EXPECT_EQ(Map.FindOrAppend(Green), 1);
    EXPECT_EQ(Frame.PaletteHandle(), Cached);
    EXPECT_EQ(Map.FindOrAppend(Blue), 2);
    EXPECT_NE(Frame.PaletteHandle(), Cached);
}

TEST(ColorMap, ErrorsAndWarnings) {
    TGIFImage Image;
    test::TWarningLog Log;
    Log.Attach(Image);
    auto Owned = std::make_unique<TGIFSubImage>(&Image);
    TGIFColorMap& Map = Owned->LocalMap();
    Image.AddFrame(std::move(Owned));

    // Outside the map: a warning from the map, then entry 0 or, when empty, an error.
    try {
        Map.ColorAt(0);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), gifmsg::EmptyColorMap);
    }
    for (TColor C : {Blue, Red, Green, White}) Map.Append(C);
    EXPECT_EQ(Map.ColorAt(300), Blue);
    // There are two warnings: one from the failed ColorAt(0) on the empty map, then one for index
    // 300, which falls back to entry 0, Blue.
    ASSERT_EQ(Log.Items.size(), 2u);
    EXPECT_EQ(Log.Items[1].Sender, &Map);
    EXPECT_EQ(Log.Items[1].Message, gifmsg::InvalidColorIndex);
    EXPECT_EQ(Log.Items[1].Severity, 1);

    // Valid indices are 0 to 3 here, so 4 throws. Deleting 1 removes Red and moves Green from 2 to
    // 1.
    EXPECT_THROW(Map.DeleteAt(4), GIFException);
    Map.DeleteAt(1);
    EXPECT_EQ(Map.Count(), 3);
    EXPECT_EQ(Map.ColorAt(1), Green);
    // Values 3 to 255 bring the map to 256 entries, the GIF limit. The next Append throws
    // ColorTableOverflow and adds nothing.
    for (int i = 3; i < 256; ++i) Map.Append(static_cast<TColor>(i));
    try {
        Map.Append(0);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), gifmsg::ColorTableOverflow);
    }
    EXPECT_EQ(Map.Count(), 256);
}

TEST(ColorMap, ReadTableKeepsPaddingAndFailsOnShortData) {
    TGIFSubImage Frame(nullptr);
    TMemoryStream S;
    test::Fill(S, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0});
    // Twelve bytes make four entries of red, green and blue. Entry 2 is bytes 7, 8, 9, read back
    // as 0x090807 because red is the low byte. The trailing entry is kept, so Count is 4.
    Frame.LocalMap().ReadTable(S, 4);
    EXPECT_EQ(Frame.LocalMap().Count(), 4);
    EXPECT_EQ(Frame.LocalMap().ColorAt(2), 0x090807);
    EXPECT_FALSE(Frame.LocalMap().Sorted());

    test::Fill(S, {1, 2, 3});
    // Three bytes cannot fill two entries, so ReadTable throws and leaves the map empty rather
    // than half read.
    EXPECT_THROW(Frame.LocalMap().ReadTable(S, 2), GIFException);
    EXPECT_EQ(Frame.LocalMap().Count(), 0);
}

// Pixels 3, 3, 3, 1 over four entries: entries [old 3, old 1], pixels 0, 0, 0, 1, and a
// transparent index 3 becomes 0.
TEST(ColorMap, SortByUsageReordersDropsAndRemaps) {
    TGIFImage Image;
    auto Owned = std::make_unique<TGIFSubImage>(&Image);
    TGIFSubImage* Frame = Owned.get();
    Image.AddFrame(std::move(Owned));
    for (TColor C : {Red, Green, Blue, White}) Frame->LocalMap().Append(C);
    Frame->Place(0, 0, 4, 1);
    const uint8_t Pixels[4] = {3, 3, 3, 1};
    std::copy(Pixels, Pixels + 4, Frame->IndexData());
    auto* Control = new TGIFGraphicControlExtension(Frame);
    Frame->ExtensionList().Append(std::unique_ptr<TGIFItem>(Control));
    Control->SetUsesTransparency(true);
    Control->SetTransparentSlot(3);

    ASSERT_TRUE(Frame->LocalMap().Compact());
    EXPECT_EQ(Frame->LocalMap().Count(), 2);
    EXPECT_EQ(Frame->LocalMap().ColorAt(0), White);
    EXPECT_EQ(Frame->LocalMap().ColorAt(1), Green);
    EXPECT_EQ(Bytes(Frame->IndexData(), Frame->IndexData() + 4), (Bytes{0, 0, 0, 1}));
    // Slot 3 pointed at White, which is now entry 0, so the transparent slot moves with it.
    EXPECT_EQ(Control->TransparentSlot(), 0);
}

TEST(ColorMap, SortByUsageEdgeCases) {
    // Already in decreasing order of use: nothing moves, but the map is sorted.
    TGIFSubImage Frame(nullptr);
    for (TColor C : {Red, Green}) Frame.LocalMap().Append(C);
    Frame.Place(0, 0, 3, 1);
    // With the first two pixels at index 0, Red counts 2 and Green 1. SortByUsage still returns
    // true and sets Sorted.
    Frame.IndexData()[2] = 1;
    EXPECT_TRUE(Frame.LocalMap().SortByUsage());
    EXPECT_TRUE(Frame.LocalMap().Sorted());
    EXPECT_EQ(Frame.LocalMap().ColorAt(0), Red);
    EXPECT_EQ(Frame.LocalMap().Count(), 2);

    // One entry: nothing to do.
    TGIFSubImage One(nullptr);
    One.LocalMap().Append(Red);
    EXPECT_FALSE(One.LocalMap().SortByUsage());
    EXPECT_FALSE(One.LocalMap().Sorted());

    // A global map of an image without frames does not compact.
    TGIFImage Image;
    Image.ScreenColorMap().Append(Red);
    Image.ScreenColorMap().Append(Green);
    EXPECT_FALSE(Image.ScreenColorMap().Compact());
}

TEST(ColorMap, GlobalSortCountsOnlyFramesUsingIt) {
    TGIFImage Image;
    Image.ScreenColorMap().Append(Red);
    Image.ScreenColorMap().Append(Green);
    auto A = std::make_unique<TGIFSubImage>(&Image); // uses the global map
    A->Place(0, 0, 2, 1);
    A->IndexData()[0] = A->IndexData()[1] = 1;
    TGIFSubImage* FrameA = A.get();
    Image.AddFrame(std::move(A));
    auto B = std::make_unique<TGIFSubImage>(&Image); // has its own map
    B->LocalMap().Append(Blue);
    B->LocalMap().Append(White);
    B->Place(0, 0, 2, 1);
    TGIFSubImage* FrameB = B.get();
    Image.AddFrame(std::move(B));

    // Only frame A's pixels count, and both are 1 (Green). Red goes, Green becomes entry 0, and
    // A's pixels are remapped to 0.
    ASSERT_TRUE(Image.ScreenColorMap().Compact());
    EXPECT_EQ(Image.ScreenColorMap().Count(), 1);
    EXPECT_EQ(Image.ScreenColorMap().ColorAt(0), Green);
    EXPECT_EQ(FrameA->IndexData()[0], 0);
    EXPECT_EQ(FrameB->IndexData()[0], 0); // untouched
    EXPECT_EQ(FrameB->LocalMap().Count(), 2);
}

TEST(ColorMap, AssignAndPalettes) {
    TGIFSubImage A(nullptr), B(nullptr);
    for (TColor C : {Red, Green, Blue}) A.LocalMap().Append(C);
    B.LocalMap().Assign(&A.LocalMap());
    EXPECT_EQ(TableBytes(B.LocalMap()), TableBytes(A.LocalMap()));
    TStringList NotAMap;
    EXPECT_THROW(B.LocalMap().Assign(&NotAMap), EConvertError);

    HPALETTE P = A.LocalMap().ToPalette();
    ASSERT_TRUE(P);
    TPaletteEntry E[4];
    // GetPaletteEntries returns how many entries it copied: 3, the palette's size, although room
    // for 4 was given. Entry 2 is Blue.
    ASSERT_EQ(GetPaletteEntries(P, 0, 4, E), 3u);
    EXPECT_EQ(E[2].peBlue, 0xFF);
    EXPECT_EQ(E[2].peFlags, PC_NOCOLLAPSE);
    TGIFSubImage C(nullptr);
    C.LocalMap().FromPalette(P);
    EXPECT_EQ(TableBytes(C.LocalMap()), TableBytes(A.LocalMap()));
    EXPECT_FALSE(TGIFSubImage(nullptr).LocalMap().ToPalette());

    const RGBQUAD Quads[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}}; // blue, green, red
    C.LocalMap().FromRGBQuads(Quads, 2);
    // Each quad's red, green and blue come out in that order, and its fourth byte is not written:
    // {1, 2, 3, 0} becomes 3, 2, 1.
    EXPECT_EQ(TableBytes(C.LocalMap()), (Bytes{3, 2, 1, 6, 5, 4}));
}

} // namespace
} // namespace mv
