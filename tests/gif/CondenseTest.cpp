// Optimization of a GIF document in place: Condense step by step, its two frame operations,
// its progress and locking, and the rule over all of them that no shown frame changes.
#include "gif/GIFCondenseMore.h"
#include "gif/GIFImage.h"
#include "gif/render/GIFPainter.h"
#include "tests/support/AnimationBuilder.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace mv {
namespace {

using test::MakeAnimation;
using test::TFrameSpec;

// Red sits in the low byte, as in the color map tests. Colors4 is the global map of most
// animations here, with index 0 being White.
constexpr TColor White = 0xFFFFFF, Red = 0x0000FF, Green = 0x00FF00, Blue = 0xFF0000,
                 Black = 0x000000, Gray = 0x808080;
const std::vector<TColor> Colors4 = {White, Red, Green, Blue};

// Dereferences FrameAt with no check, so i must name an existing frame.
TGIFSubImage& FrameOf(TGIFImage& Image, int i) {
    return *Image.Frames().FrameAt(i);
}

// Writes one character per pixel: '0' to '9' for indices below 10, then 'a' for 10, 'b' for 11 and
// so on. An index of 12 prints as 'c', so expectations read as strings.
std::string PixelsOf(TGIFSubImage& F) {
    std::string Out;
    for (int32_t i = 0; i < F.IndexSize(); ++i)
        Out += static_cast<char>(F.IndexData()[i] < 10 ? '0' + F.IndexData()[i]
                                                       : 'a' + F.IndexData()[i] - 10);
    return Out;
}

// Each comparison adds 1 or 0, counting the frame's extensions whose ClassName matches.
int CountOf(TGIFSubImage& F, const std::string& Class) {
    int N = 0;
    for (int e = 0; e < F.ExtensionList().Count(); ++e)
        N += F.ExtensionList().ExtensionAt(e)->ClassName() == Class;
    return N;
}

// A frame without a control block reads as delay 0.
uint16_t DelayOf(TGIFSubImage& F) {
    return F.ControlExtension() ? F.ControlExtension()->DelayHundredths() : 0;
}

// Condenses Image (at level 2 with More) and checks that it shows what it showed, also once
// written and read back.
void CondenseKeepingTheShow(TGIFImage& Image, TCondenseOptions Options = GIFCondenseAll,
                            bool More = false) {
    // The scenes and the description are taken before condensing; the description only appears in
    // failure messages.
    const std::vector<test::TScene> Before = test::ShowOf(Image);
    const std::string Was = test::Describe(Image);
    // More selects level 2, CondenseMore, which takes no reduction method; the plain path always
    // uses rdNetscape216.
    if (More)
        CondenseMore(Image, Options);
    else
        Image.Condense(Options, rdNetscape216);
    EXPECT_EQ(test::ShowOf(Image), Before) << "options " << int(Options) << "\nbefore:\n"
                                           << Was << "after:\n"
                                           << test::Describe(Image);
    auto Written = test::Reloaded(Image);
    EXPECT_EQ(test::ShowOf(*Written), Before) << "options " << int(Options) << ", written";
}

// ---------------------------------------------------------------------------
// The frame operations

TEST(Condense, TrimLeavesTheOpaquePixelsAndMovesTheFrame) {
    std::string Pixels(100, '0');
    // The 10 x 10 frame sits at (5, 6) with index 0 transparent. Its one opaque pixel is at row 4,
    // column 3, which is (8, 10) on the screen, so the trimmed frame is the single pixel {8, 10,
    // 9, 11}. The screen keeps its width of 20.
    Pixels[4 * 10 + 3] = '1';
    auto Image = MakeAnimation(20, 20, Colors4, {{5, 6, 10, 10, Pixels, 0}});
    TGIFSubImage& F = FrameOf(*Image, 0);
    F.TrimTransparentBorder();
    EXPECT_EQ(F.FrameRect(), (TRect{8, 10, 9, 11}));
    EXPECT_EQ(PixelsOf(F), "1");
    EXPECT_EQ(Image->Width(), 20);

    // Without transparent borders: the same pixels; wholly transparent: emptied.
    auto Full = MakeAnimation(3, 2, Colors4, {{0, 0, 3, 2, "120012", 0}});
    FrameOf(*Full, 0).TrimTransparentBorder();
    EXPECT_EQ(FrameOf(*Full, 0).FrameRect(), (TRect{0, 0, 3, 2}));
    EXPECT_EQ(PixelsOf(FrameOf(*Full, 0)), "120012");
    // With nothing opaque, the frame ends up empty and its extension list, control block included,
    // is cleared.
    auto Clear = MakeAnimation(3, 2, Colors4, {{0, 0, 3, 2, "000000", 0, 1, 7}});
    FrameOf(*Clear, 0).TrimTransparentBorder();
    EXPECT_TRUE(FrameOf(*Clear, 0).IsEmpty());
    EXPECT_EQ(FrameOf(*Clear, 0).ExtensionList().Count(), 0);
}

TEST(Condense, TrimNeverWrapsAPositionPast65535) {
    // The opaque pixel lies at 65536 on the screen's coordinates: no position can say so.
    auto Image = MakeAnimation(10, 10, Colors4, {{0, 0, 1, 1, "1"}});
    auto F = std::make_unique<TGIFSubImage>(Image.get());
    F->Descriptor().LeftPos = 65530;
    F->Descriptor().PixelWidth = 10;
    F->Descriptor().PixelHeight = 1;
    F->AllocatePixels();
    // All ten pixels start at index 0, which the control block below treats as transparent. Pixel
    // 6 is opaque, at screen column 65530 + 6 = 65536.
    std::memset(F->IndexData(), 0, 10);
    F->IndexData()[6] = 1;
    auto Control = std::make_unique<TGIFGraphicControlExtension>(F.get());
    Control->SetUsesTransparency(true);
    F->ExtensionList().Append(std::move(Control));
    F->TrimTransparentBorder();
    // No 16-bit left position can hold 65536, so the frame is left as it was.
    EXPECT_EQ(F->Left(), 65530);
    EXPECT_EQ(F->Width(), 10);
    F->IndexData()[6] = 0;
    F->IndexData()[5] = 1; // at 65535: representable
    F->TrimTransparentBorder();
    // 65530 + 5 = 65535 still fits, so the frame trims to that one pixel.
    EXPECT_EQ(F->Left(), 65535);
    EXPECT_EQ(F->Width(), 1);
}

TEST(Condense, MaskingAnIdenticalOpaqueFrameTakesANewBlackEntry) {
    struct Case {
        const char* Name;
        std::vector<TColor> Global, Local;
        // GlobalAfter and LocalAfter are the map sizes after masking. Index is the expected
        // transparent slot, which every pixel then takes.
        int GlobalAfter, LocalAfter, Index;
    } Cases[] = {
        {"local map", Colors4, {White, Red, Green}, 4, 4, 3},
        {"global map", Colors4, {}, 5, 0, 4},
    };
    // Both frames are opaque and identical, so every pixel is unchanged. With the three-entry
    // local map, Black is appended there at index 3 and the global map keeps 4. Without one, Black
    // is appended to the global map at 4, which grows to 5 while the local map stays empty.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Image = MakeAnimation(4, 2, C.Global,
                                   {{0, 0, 4, 2, "01210121", -1, -1, 0, C.Local},
                                    {0, 0, 4, 2, "01210121", -1, -1, 0, C.Local}});
        TGIFSubImage& F = FrameOf(*Image, 1);
        F.MaskUnchangedPixels(&FrameOf(*Image, 0));
        ASSERT_TRUE(F.HasTransparency());
        EXPECT_EQ(F.ControlExtension()->TransparentSlot(), C.Index);
        EXPECT_EQ(PixelsOf(F), std::string(8, static_cast<char>('0' + C.Index)));
        EXPECT_EQ(F.EffectiveMap().ColorAt(C.Index), Black);
        EXPECT_EQ(Image->ScreenColorMap().Count(), C.GlobalAfter);
        EXPECT_EQ(F.LocalMap().Count(), C.LocalAfter);
    }
}

TEST(Condense, MaskingComparesColorsAndLeavesWhatTheScreenDoesNotShow) {
    // Frame 1 has a map of its own (0 Red, 1 Green, 2 Blue): its entries match by color.
    // Row 0 over Green Blue: both masked; row 1 over frame 0's transparent Red and over
    // Green: kept; the last column lies beyond frame 0.
    auto Image = MakeAnimation(
        4, 2, Colors4,
        {{0, 0, 3, 2, "123012", 1}, {1, 0, 3, 2, "120020", 3, -1, 0, {Red, Green, Blue, Gray}}});
    TGIFSubImage& F = FrameOf(*Image, 1);
    F.MaskUnchangedPixels(&FrameOf(*Image, 0));
    // The frame already has transparent index 3 (Gray), so no entry is added and the local map
    // keeps four.
    EXPECT_EQ(PixelsOf(F), "330020");
    EXPECT_EQ(F.LocalMap().Count(), 4);
}

TEST(Condense, AFullMapOrAnIndexInUseCannotBeMade) {
    std::vector<TColor> Full;
    for (int i = 0; i < 256; ++i) Full.push_back(static_cast<TColor>(i * 0x010101));
    auto Image = MakeAnimation(
        2, 1, {}, {{0, 0, 2, 1, "12", -1, -1, 0, Full}, {0, 0, 2, 1, "12", -1, -1, 0, Full}});
    // The 256-entry map has no room for a black entry. The second frame therefore stays opaque
    // with its pixels unchanged, though it repeats the first.
    FrameOf(*Image, 1).MaskUnchangedPixels(&FrameOf(*Image, 0));
    EXPECT_FALSE(FrameOf(*Image, 1).HasTransparency());
    EXPECT_EQ(PixelsOf(FrameOf(*Image, 1)), "12");

    // A frame over the global map whose pixels use index 4 (beyond the map's 4 entries): the
    // index black would take is in use, and another frame's transparent index 2 too.
    auto Used = MakeAnimation(3, 1, Colors4,
                              {{0, 0, 3, 1, "123"}, {0, 0, 3, 1, "124"}, {0, 0, 1, 1, "2", 2}});
    // Frame 1 paints with 2, which keeps it from taking frame 2's transparent index. Compare the
    // next test, where the frame does not use it.
    FrameOf(*Used, 1).MaskUnchangedPixels(&FrameOf(*Used, 0));
    EXPECT_FALSE(FrameOf(*Used, 1).HasTransparency());
    EXPECT_EQ(PixelsOf(FrameOf(*Used, 1)), "124");
    EXPECT_EQ(Used->ScreenColorMap().Count(), 4);
}

TEST(Condense, AnotherFramesTransparentIndexIsTakenOnlyWhenThisFrameDoesNotUseIt) {
    // Frame 2 is transparent at index 3 over the global map. Frame 3 does not paint with 3
    // and takes it; frame 1 does, and gets black as a new entry instead.
    auto Image = MakeAnimation(
        3, 1, Colors4,
        {{0, 0, 3, 1, "123"}, {0, 0, 3, 1, "123"}, {0, 0, 1, 1, "1", 3}, {0, 0, 3, 1, "122"}});
    // Frame 3 "122" is set against frame 0 "123". Columns 0 and 1 match and become 3; column 2
    // differs and stays 2.
    FrameOf(*Image, 3).MaskUnchangedPixels(&FrameOf(*Image, 0));
    EXPECT_EQ(FrameOf(*Image, 3).ControlExtension()->TransparentSlot(), 3);
    EXPECT_EQ(PixelsOf(FrameOf(*Image, 3)), "332");
    // Frame 1 repeats frame 0 in full and paints with 3, so Black is appended as entry 4 and every
    // pixel becomes 4.
    FrameOf(*Image, 1).MaskUnchangedPixels(&FrameOf(*Image, 0));
    EXPECT_EQ(FrameOf(*Image, 1).ControlExtension()->TransparentSlot(), 4);
    EXPECT_EQ(PixelsOf(FrameOf(*Image, 1)), "444");
    EXPECT_EQ(Image->ScreenColorMap().Count(), 5);
}

// ---------------------------------------------------------------------------
// Condense, option by option

TEST(Condense, TidyDropsTransparencyNoPixelUses) {
    auto Image =
        MakeAnimation(2, 1, Colors4, {{0, 0, 2, 1, "12", 3, 1, 0}, {0, 0, 2, 1, "13", 3, 1, 0}});
    // Frame 0 paints with 1 and 2 only, so its transparent index 3 is unused. Frame 1 paints with
    // 3 and keeps it.
    Image->Condense(coTidy, rdNetscape216);
    EXPECT_FALSE(FrameOf(*Image, 0).HasTransparency());
    // Without transparency, delay or disposal the control block says nothing: it goes.
    EXPECT_EQ(FrameOf(*Image, 0).ControlExtension(), nullptr);
    EXPECT_TRUE(FrameOf(*Image, 1).HasTransparency());
}

TEST(Condense, AnEmptyTransparentFrameKeepsItsTransparency) {
    // Extensions after the last image: a frame without pixels. It has nothing to test its
    // index against, keeps its transparency, and so its control block and itself.
    auto Image = MakeAnimation(2, 1, Colors4, {{0, 0, 2, 1, "12"}, {0, 0, 2, 1, "21"}});
    auto Tail = std::make_unique<TGIFSubImage>(Image.get());
    auto Control = std::make_unique<TGIFGraphicControlExtension>(Tail.get());
    Control->SetUsesTransparency(true);
    Tail->ExtensionList().Append(std::move(Control));
    Image->AddFrame(std::move(Tail));
    Image->Condense(GIFCondenseAll, rdNetscape216);
    ASSERT_EQ(Image->Frames().Count(), 3);
    EXPECT_TRUE(FrameOf(*Image, 2).HasTransparency());
}

TEST(Condense, TidyRelaxesARestoreThatTheNextFrameHidesWholly) {
    struct Case {
        const char* Name;
        TFrameSpec Next;
        int DisposalAfter;
    } Cases[] = {
        {"covers it", {0, 0, 4, 4, "2"}, fdUnspecified},
        {"covers it, restores what was before", {0, 0, 4, 4, "2", -1, fdRestorePrevious}, 2},
        {"lies inside it", {1, 1, 1, 1, "2"}, fdRestoreBackground},
        {"transparent", {0, 0, 4, 4, "2222222222222220", 0}, fdRestoreBackground},
        {"beside it", {3, 3, 1, 1, "2"}, fdRestoreBackground},
    };
    // Only the first case relaxes frame 1's restore to fdUnspecified; there the next frame spans
    // the screen, is opaque and keeps its pixels. A next frame that restores what was before it,
    // lies inside or beside frame 1, or has a transparent pixel keeps the restore.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Image = MakeAnimation(4, 4, Colors4,
                                   {{0, 0, 4, 4, "3"},
                                    {1, 1, 2, 2, "1", -1, fdRestoreBackground, 10},
                                    C.Next,
                                    {0, 0, 1, 1, "3"}});
        CondenseKeepingTheShow(*Image, coTidy);
        ASSERT_NE(FrameOf(*Image, 1).ControlExtension(), nullptr);
        EXPECT_EQ(FrameOf(*Image, 1).ControlExtension()->DisposalMode(), C.DisposalAfter);
    }
}

TEST(Condense, EmptiedFramesGoAndGiveTheirTimeToTheFrameBefore) {
    struct Case {
        const char* Name;
        TFrameSpec Before;
        int Frames, Delay;
    } Cases[] = {
        {"transparent frame before", {0, 0, 2, 2, "1012", 0, 1, 20}, 2, 50},
        {"opaque frame before", {0, 0, 2, 2, "1312", -1, 1, 20}, 2, 50},
        {"no control block before", {0, 0, 2, 2, "1312"}, 2, 40},
        {"delay 0 before (played as 10)", {0, 0, 2, 2, "1312", -1, 1, 0}, 2, 40},
        {"restoring frame before", {0, 0, 2, 2, "1312", -1, fdRestoreBackground, 20}, 3, 20},
        {"too long together", {0, 0, 2, 2, "1312", -1, 1, 65520}, 3, 65520},
    };
    // Frame 2 is wholly transparent, so trimming empties it and it goes, its 30 hundredths joining
    // frame 1. That gives 20 + 30 = 50, while a missing block or a delay of 0 counts as 10, giving
    // 40. Frame 2 stays when frame 1 restores the background, or when 65520 + 30 would pass the
    // 65535 a delay can hold.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Image = MakeAnimation(
            4, 4, Colors4, {{0, 0, 4, 4, "2", -1, 1, 10}, C.Before, {1, 1, 2, 2, "0", 0, 1, 30}});
        CondenseKeepingTheShow(*Image, coTrimBorders);
        ASSERT_EQ(Image->Frames().Count(), C.Frames);
        EXPECT_EQ(DelayOf(FrameOf(*Image, 1)), C.Delay);
        // A wholly transparent frame that stays shrinks to one pixel at its top-left corner, (1,
        // 1).
        if (C.Frames == 3) {
            EXPECT_EQ(FrameOf(*Image, 2).FrameRect(), (TRect{1, 1, 2, 2}));
        }
    }
}

TEST(Condense, AWhollyTransparentFrameThatMustStayKeepsOnePixel) {
    struct Case {
        const char* Name;
        std::vector<TFrameSpec> Frames;
        int Index;
    } Cases[] = {
        {"the first frame", {{2, 1, 2, 2, "0", 0, 1, 10}, {0, 0, 4, 4, "1", -1, 1, 10}}, 0},
        {"the only frame", {{2, 1, 2, 2, "0", 0, 1, 10}}, 0},
        {"holding the loop", {{0, 0, 4, 4, "1", -1, 1, 10}, {2, 1, 2, 2, "0", 0, 1, 10, {}, 0}}, 1},
        {"with a comment",
         {{0, 0, 4, 4, "1", -1, 1, 10}, {2, 1, 2, 2, "0", 0, 1, 10, {}, -1, "hi"}},
         1},
    };
    // Each transparent 2 x 2 frame at (2, 1) must stay, being first, alone, holding the loop
    // extension or carrying a comment, so it shrinks to its top-left pixel. coTidy is left out of
    // the options, so the comment is not stripped.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Image = MakeAnimation(4, 4, Colors4, C.Frames);
        const int N = Image->Frames().Count();
        CondenseKeepingTheShow(*Image, coTrimBorders | coMaskRepeats | coPackColorMaps);
        ASSERT_EQ(Image->Frames().Count(), N);
        EXPECT_EQ(FrameOf(*Image, C.Index).FrameRect(), (TRect{2, 1, 3, 2}));
    }
}

TEST(Condense, AFrameThatRestoresTheBackgroundKeepsItsBorders) {
    auto Image = MakeAnimation(4, 4, Colors4,
                               {{0, 0, 4, 4, "1"},
                                {0, 0, 4, 4, "0000022002200000", 0, fdRestoreBackground, 10},
                                {0, 0, 1, 1, "3"}});
    // Frame 1 clears its whole rectangle when disposed. Trimming its transparent borders would
    // clear less of frame 0, so its rectangle stays full.
    CondenseKeepingTheShow(*Image);
    EXPECT_EQ(FrameOf(*Image, 1).FrameRect(), (TRect{0, 0, 4, 4}));
}

TEST(Condense, MaskingLooksPastRestorePreviousButNotPastFrameZero) {
    struct Case {
        const char* Name;
        std::vector<int> Disposals; // of frames 0 and 1; frame 2 repeats frame 0
        bool Masked;
    } Cases[] = {
        {"keep", {1, 1}, false}, // frame 1 differs: nothing to mask
        {"restore previous skipped", {1, 3}, true},
        {"restore background", {1, 2}, false},
        {"restore previous before frame 0", {3, 3}, false},
        {"frame 0 restores", {2, 3}, false},
    };
    // Frame 2 can be masked only where the screen under it still shows frame 0. Frame 1 restoring
    // what was before brings frame 0 back. Clearing to the background does not, and neither does
    // anything once frame 0 itself restores, whether to the background or to the screen before it.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Image = MakeAnimation(2, 2, Colors4,
                                   {{0, 0, 2, 2, "1231", -1, C.Disposals[0]},
                                    {0, 0, 2, 2, "2312", -1, C.Disposals[1]},
                                    {0, 0, 2, 2, "1231"}});
        CondenseKeepingTheShow(*Image, coMaskRepeats);
        EXPECT_EQ(FrameOf(*Image, 2).HasTransparency(), C.Masked);
    }
}

TEST(Condense, TheFrameAtALoopPointIsNotMasked) {
    // Repeated passes start at frame 1, drawn over frame 2 rather than over frame 0.
    auto Image = MakeAnimation(2, 1, Colors4,
                               {{0, 0, 2, 1, "12", -1, 1, 10},
                                {0, 0, 2, 1, "12", -1, 1, 10, {}, 0},
                                {0, 0, 2, 1, "33", -1, 1, 10}});
    // All options are on, yet frame 1, an exact repeat of frame 0, keeps its pixels opaque and its
    // loop extension.
    CondenseKeepingTheShow(*Image);
    EXPECT_FALSE(FrameOf(*Image, 1).HasTransparency());
    EXPECT_EQ(CountOf(FrameOf(*Image, 1), "TGIFAppExtNSLoop"), 1);

    // Nor does a later frame look past it: frame 2 repeats frame 0, but on repeated passes
    // frame 1 restores the last frame, not frame 0.
    auto Past = MakeAnimation(2, 1, Colors4,
                              {{0, 0, 2, 1, "12", -1, 1, 10},
                               {0, 0, 1, 1, "3", -1, fdRestorePrevious, 10, {}, 0},
                               {0, 0, 2, 1, "12", -1, 1, 10},
                               {0, 0, 2, 1, "33", -1, 1, 10}});
    CondenseKeepingTheShow(*Past, coMaskRepeats);
    EXPECT_FALSE(FrameOf(*Past, 2).HasTransparency());
}

TEST(Condense, TidyStripsExtensionsAndKeepsTheLoop) {
    auto Image = MakeAnimation(2, 1, Colors4,
                               {{0, 0, 2, 1, "12", -1, -1, 0, {}, 0, "first"},
                                {0, 0, 2, 1, "21", -1, 1, 10, {}, 3, "second"}});
    auto Text = std::make_unique<TGIFTextExtension>(&FrameOf(*Image, 1));
    FrameOf(*Image, 1).ExtensionList().Append(std::move(Text));
    Image->Condense(coTidy, rdNetscape216);
    // Among the extras only frame 0's loop extension survives: both comments, frame 1's loop
    // extension and the text extension go.
    EXPECT_EQ(CountOf(FrameOf(*Image, 0), "TGIFAppExtNSLoop"), 1);
    EXPECT_EQ(CountOf(FrameOf(*Image, 0), "TGIFCommentExtension"), 0);
    EXPECT_EQ(FrameOf(*Image, 1).ExtensionList().Count(), 1); // the control block (delay 10)
    EXPECT_EQ(CountOf(FrameOf(*Image, 1), "TGIFGraphicControlExtension"), 1);
}

TEST(Condense, TidyOnASingleFrameLeavesNoBlockWithoutTransparency) {
    struct Case {
        TFrameSpec Frame;
        int Extensions;
    } Cases[] = {
        {{0, 0, 2, 1, "12", -1, fdRestoreBackground, 500, {}, 0, "c"}, 0},
        {{0, 0, 2, 1, "12", 1, fdRestorePrevious, 500, {}, 0}, 1},
    };
    // A lone frame's disposal and delay change nothing shown, so the first case loses its block,
    // loop and comment. The second keeps only its block, because of transparent index 1.
    for (const Case& C : Cases) {
        auto Image = MakeAnimation(2, 1, Colors4, {C.Frame});
        Image->Condense(coTidy, rdNetscape216);
        EXPECT_EQ(FrameOf(*Image, 0).ExtensionList().Count(), C.Extensions);
    }
    // A block that waits for input stays.
    auto Waits = MakeAnimation(2, 1, Colors4, {{0, 0, 2, 1, "12", -1, 1, 0}});
    FrameOf(*Waits, 0).ControlExtension()->FControlBlock.Flags |= 0x02;
    Waits->Condense(coTidy, rdNetscape216);
    EXPECT_NE(FrameOf(*Waits, 0).ControlExtension(), nullptr);
}

TEST(Condense, TheOneFrameRuleCountsTheFramesLeft) {
    // The second frame shows nothing and goes; then the first is a still picture.
    auto Image = MakeAnimation(
        2, 1, Colors4, {{0, 0, 2, 1, "12", -1, 1, 40, {}, 0}, {0, 0, 2, 1, "00", 0, 1, 30}});
    Image->Condense(GIFCondenseAll, rdNetscape216);
    ASSERT_EQ(Image->Frames().Count(), 1);
    // With one frame left, frame 0's loop extension and control block go, as for any still
    // picture.
    EXPECT_EQ(FrameOf(*Image, 0).ExtensionList().Count(), 0);
}

TEST(Condense, PackingKeepsTheBackgroundColorAndWritableIndices) {
    // Entry 3 (Blue) is the background but no pixel's; frame 1's transparent index 2 is
    // nobody's pixel either, and frame 2 (masked against frame 1) must not take it.
    auto Image = MakeAnimation(3, 1, Colors4, {{0, 0, 3, 1, "101", 2}, {0, 0, 3, 1, "101"}});
    Image->ScreenHeader().Screen().BackgroundIndex = 3;
    Image->Condense(coPackColorMaps | coMaskRepeats, rdNetscape216);
    // BackColor is the color, not the index. Packing may renumber entries but must keep Blue even
    // though no pixel uses it, and the written file must agree.
    EXPECT_EQ(Image->BackColor(), Blue);
    auto Written = test::Reloaded(*Image);
    EXPECT_EQ(Written->BackColor(), Blue);
    EXPECT_EQ(test::ShowOf(*Written), test::ShowOf(*Image));
}

TEST(Condense, GivenPaletteNeedsTidy) {
    struct Case {
        TCondenseOptions Options;
        TReductionMethod Method;
        bool Raises;
    } Cases[] = {
        {coReduceColors, rdGivenPalette, true},
        {coReduceColors | coTrimBorders, rdGivenPalette, true},
        {coReduceColors | coTidy, rdGivenPalette, false},
        {coReduceColors, rdOctree, false},
        {coTrimBorders, rdGivenPalette, false},
    };
    for (const Case& C : Cases) {
        auto Image = MakeAnimation(2, 1, Colors4, {{0, 0, 2, 1, "12"}});
        // The inner try checks the message and then rethrows, so EXPECT_THROW still sees the
        // GIFException.
        if (C.Raises)
            EXPECT_THROW(
                {
                    try {
                        Image->Condense(C.Options, C.Method);
                    } catch (const GIFException& E) {
                        EXPECT_STREQ(E.what(), "Invalid reduction method");
                        throw;
                    }
                },
                GIFException);
        else
            EXPECT_NO_THROW(Image->Condense(C.Options, C.Method));
    }
}

// ---------------------------------------------------------------------------
// Progress, the painter list, failures

struct TReport {
    TProgressStage Stage;
    int Percent;
    // The defaulted comparison lets whole logs be compared as vectors.
    bool operator==(const TReport&) const = default;
};

// Three full frames; the second repeats the first, the third differs.
std::unique_ptr<TGIFImage> RepeatingThree() {
    return MakeAnimation(2, 2, Colors4, {{0, 0, 2, 2, "1"}, {0, 0, 2, 2, "1"}, {0, 0, 2, 2, "2"}});
}

TEST(Condense, ReportsProgressStepByStep) {
    auto Image = RepeatingThree();
    std::vector<TReport> Log;
    Image->OnProgress = [&](TObject* Sender, TProgressStage Stage, uint8_t Percent, bool Redraw,
                            const TRect& R, const std::string& Message) {
        EXPECT_EQ(Sender, Image.get());
        EXPECT_FALSE(Redraw);
        EXPECT_EQ(R, (TRect{0, 0, 0, 0}));
        EXPECT_EQ(Message, "Optimizing...");
        Log.push_back({Stage, Percent});
    };
    // Percents are the step over 18, rounded: 9 gives 50, 10 gives 55.6 and so 56, 12 gives 66.7
    // and so 67, and 15 gives 83.3 and so 83.
    Image->Condense(GIFCondenseAll, rdNetscape216);
    // Of 18 steps: masking reports at 9 and 10, trimming at 12 (frame 1, now empty, goes),
    // tidying once at 15 (13 + the 2 frames left).
    EXPECT_EQ(Log, (std::vector<TReport>{{psStarting, 0},
                                         {psRunning, 50},
                                         {psRunning, 56},
                                         {psRunning, 67},
                                         {psRunning, 83},
                                         {psEnding, 100}}));
    EXPECT_EQ(Image->Frames().Count(), 2);

    // An empty image is left alone without a report.
    TGIFImage Empty;
    // The handler is copied and still appends to Log, which is cleared first, so an empty Log
    // means no report at all.
    Empty.OnProgress = Image->OnProgress;
    Log.clear();
    Empty.Condense(GIFCondenseAll, rdNetscape216);
    EXPECT_TRUE(Log.empty());
}

TEST(Condense, AFailureEndsAtZeroKeepsTheChangesAndFreesThePainterList) {
    auto Image = RepeatingThree();
    std::vector<TReport> Log;
    Image->OnProgress = [&](TObject*, TProgressStage Stage, uint8_t Percent, bool, const TRect&,
                            const std::string&) {
        Log.push_back({Stage, Percent});
        // Throwing from the handler at the second running report stops Condense between steps.
        if (Stage == psRunning && Percent == 56) throw EAbort("stop");
    };
    EXPECT_THROW(Image->Condense(GIFCondenseAll, rdNetscape216), EAbort);
    EXPECT_EQ(Log, (std::vector<TReport>{
                       {psStarting, 0}, {psRunning, 50}, {psRunning, 56}, {psEnding, 0}}));
    // Frame 1 was masked before the failure; nothing was trimmed.
    EXPECT_EQ(Image->Frames().Count(), 3);
    EXPECT_TRUE(FrameOf(*Image, 1).HasTransparency());
    EXPECT_FALSE(Image->Condensing());
    // The lock is tried from a new thread, so a lock still held by the test's own thread counts as
    // taken.
    bool Free = false;
    std::thread([&] {
        Free = Image->PainterLock().try_lock();
        if (Free) Image->PainterLock().unlock();
    }).join();
    EXPECT_TRUE(Free);

    // The check of the reduction method fails last, after the other steps.
    auto Checked = RepeatingThree();
    Log.clear();
    Checked->OnProgress = [&](TObject*, TProgressStage Stage, uint8_t Percent, bool, const TRect&,
                              const std::string&) {
        Log.push_back({Stage, Percent});
    };
    // Frame 1 being masked and the final report at 0 show that masking ran before the throw.
    EXPECT_THROW(Checked->Condense(coReduceColors | coMaskRepeats, rdGivenPalette), GIFException);
    EXPECT_EQ(Log.back(), (TReport{psEnding, 0}));
    EXPECT_TRUE(FrameOf(*Checked, 1).HasTransparency());
}

TEST(Condense, HoldsThePainterListAndStartsNoPainter) {
    auto Image = RepeatingThree();
    TBitmap Target(2, 2, pf32bit);
    bool Held = false;
    Image->OnProgress = [&](TObject*, TProgressStage Stage, uint8_t, bool, const TRect&,
                            const std::string&) {
        if (Stage != psRunning) return;
        // At each running report another thread tries the painter lock. Held records the last try,
        // which must find the lock taken.
        std::thread([&] {
            Held = !Image->PainterLock().try_lock();
            if (!Held) Image->PainterLock().unlock();
        }).join();
        // A handler that draws the image (a window repainting) starts no painter.
        Image->Draw(Target.Canvas(), TRect{0, 0, 2, 2});
        EXPECT_EQ(Image->PainterCount(), 0);
    };
    Image->Condense(GIFCondenseAll, rdNetscape216);
    EXPECT_TRUE(Held);
    EXPECT_EQ(Image->PainterCount(), 0);
}

// ---------------------------------------------------------------------------
// No shown frame changes

// Animations of random frames over 8 x 6: every disposal, transparency, local and global
// maps, frames off the origin, repeats of the frame before, wholly transparent frames, loop
// extensions on any frame.
std::unique_ptr<TGIFImage> RandomAnimation(std::mt19937& Random) {
    // Pick(N) gives a value from 0 to N - 1.
    auto Pick = [&](int N) { return static_cast<int>(Random() % static_cast<unsigned>(N)); };
    const std::vector<TColor> Palette = {White, Red, Green, Blue, Black, Gray, 0x123456};
    std::vector<TFrameSpec> Frames;
    // Makes two to six frames.
    const int N = 2 + Pick(5);
    for (int i = 0; i < N; ++i) {
        TFrameSpec S;
        // After the first frame, one in three copies the frame before and drops its loop setting,
        // then gets its own disposal and delay below.
        if (i > 0 && Pick(3) == 0) {
            S = Frames.back(); // a repeat, perhaps with other settings
            S.Loop = -1;
        } else {
            S.Left = static_cast<uint16_t>(Pick(4));
            S.Top = static_cast<uint16_t>(Pick(3));
            // Width and height are chosen so the frame ends inside the 8 x 6 screen: at left 3 the
            // width is 1 to 5.
            S.Width = static_cast<uint16_t>(1 + Pick(8 - S.Left));
            S.Height = static_cast<uint16_t>(1 + Pick(6 - S.Top));
            if (Pick(3) == 0)
                for (int c = 0; c < 3 + Pick(4); ++c) S.Local.push_back(Palette[Pick(7)]);
            const int Colors = S.Local.empty() ? 7 : static_cast<int>(S.Local.size());
            S.Pixels.clear();
            // One new frame in six is all index 0; if index 0 is also picked as transparent, the
            // frame is wholly transparent.
            const bool Clear = Pick(6) == 0;
            for (int p = 0; p < S.Width * S.Height; ++p)
                S.Pixels += static_cast<char>('0' + (Clear ? 0 : Pick(Colors)));
            S.Transparent = Pick(2) ? Pick(Colors) : -1;
        }
        // Disposal ranges over -1 to 3. Half the frames get a delay of 3 to 42, the rest 0.
        S.Disposal = Pick(5) - 1;
        S.Delay = Pick(2) ? 3 + Pick(40) : 0;
        // One frame in six gets loop value 0 or 2, and one in eight a comment.
        if (Pick(6) == 0) S.Loop = Pick(2) ? 0 : 2;
        if (Pick(8) == 0) S.Comment = "c";
        Frames.push_back(S);
    }
    return MakeAnimation(8, 6, Palette, Frames);
}

// ---------------------------------------------------------------------------
// Level 2

TEST(CondenseMore, ComparesWithTheWholeScreen) {
    // Frame 2 repeats the screen frame 1 restores: Condense compares it with frame 0 only
    // where frame 1 lies; level 2 with all of the screen, and keeps one transparent pixel.
    const std::vector<TFrameSpec> Frames = {{0, 0, 4, 4, "1", -1, 1, 10},
                                            {1, 1, 1, 1, "2", -1, fdRestorePrevious, 10},
                                            {0, 0, 4, 4, "1", -1, 1, 10},
                                            {0, 0, 4, 4, "3", -1, 1, 10}};
    auto Plain = MakeAnimation(4, 4, Colors4, Frames);
    CondenseKeepingTheShow(*Plain);
    EXPECT_EQ(FrameOf(*Plain, 2).FrameRect(), (TRect{0, 0, 4, 4}));
    auto More = MakeAnimation(4, 4, Colors4, Frames);
    CondenseKeepingTheShow(*More, GIFCondenseAll, true);
    ASSERT_EQ(More->Frames().Count(), 4);
    // Level 2 masks all sixteen pixels of frame 2 but keeps it as one pixel, and the frame count
    // stays at four.
    EXPECT_EQ(FrameOf(*More, 2).Width() * FrameOf(*More, 2).Height(), 1);
}

TEST(CondenseMore, CutsARestoringFrameOnlyOverNothing) {
    struct Case {
        const char* Name;
        std::vector<TFrameSpec> Frames;
        TRect After;
    } Cases[] = {
        {"over nothing",
         {{0, 0, 4, 4, "0000011001100000", 0, fdRestoreBackground, 10},
          {0, 0, 4, 4, "0000000000330033", 0, fdRestoreBackground, 10}},
         {1, 1, 3, 3}},
        {"over ink",
         {{0, 0, 4, 4, "2", -1, 1, 10},
          {0, 0, 4, 4, "0000011001100000", 0, fdRestoreBackground, 10},
          {0, 0, 1, 1, "3"}},
         {0, 0, 4, 4}},
    };
    // Over an empty screen, clearing a smaller rectangle shows the same, so level 2 trims frame 0
    // to its opaque centre {1, 1, 3, 3}. Over frame 0's ink the full clear matters, and the
    // rectangle stays.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Image = MakeAnimation(4, 4, Colors4, C.Frames);
        // The frame tested is the restoring one: frame 0 in the two-frame case, frame 1 otherwise.
        const int Index = static_cast<int>(C.Frames.size()) == 2 ? 0 : 1;
        CondenseKeepingTheShow(*Image, GIFCondenseAll, true);
        EXPECT_EQ(FrameOf(*Image, Index).FrameRect(), C.After);
    }
}

TEST(CondenseMore, EqualColorsBecomeOneEntry) {
    // Entries 0 and 3 are both white: the pixels of 3 move to 0, and the map packs to three.
    const std::vector<TFrameSpec> Frames = {{0, 0, 4, 1, "0313", -1, 1, 10},
                                            {0, 0, 4, 1, "2222", -1, 1, 10}};
    auto Image = MakeAnimation(4, 1, {White, Red, Green, White}, Frames);
    CondenseKeepingTheShow(*Image, GIFCondenseAll, true);
    EXPECT_EQ(Image->ScreenColorMap().Count(), 3);
    auto Plain = MakeAnimation(4, 1, {White, Red, Green, White}, Frames);
    Plain->Condense(GIFCondenseAll, rdNetscape216);
    // Plain Condense does not merge equal colors and keeps all four entries.
    EXPECT_EQ(Plain->ScreenColorMap().Count(), 4);
}

TEST(CondenseMore, AScreenTooLargeToShowGetsWhatCondenseDoes) {
    auto Image = MakeAnimation(9000, 9000, Colors4, {{0, 0, 2, 1, "12"}, {0, 0, 2, 1, "12"}});
    // As under Condense, the second frame, an exact repeat, is masked away and removed, leaving
    // one frame.
    CondenseMore(*Image, GIFCondenseAll);
    EXPECT_EQ(Image->Frames().Count(), 1);
}

TEST(CondenseMore, TheLZWChoiceTakesOnlyAllowedValues) {
    // A fixed seed makes failures repeatable.
    std::mt19937 Random(7);
    for (int Round = 0; Round < 50; ++Round) {
        const int32_t W = 1 + static_cast<int32_t>(Random() % 40),
                      H = 1 + static_cast<int32_t>(Random() % 30);
        const size_t N = static_cast<size_t>(W) * H;
        std::vector<uint8_t> Pixels(N), Other(N), Free(N);
        for (size_t k = 0; k < N; ++k) {
            Pixels[k] = static_cast<uint8_t>(Random() % 4);
            Other[k] = static_cast<uint8_t>(Random() % 4);
            Free[k] = Random() % 2;
        }
        std::vector<uint8_t> Chosen = Pixels;
        // The sixth argument alternates between 0 and 1 over the rounds. Every chosen pixel must
        // be the frame's own or, where Free allows, Other's.
        ChooseForLZW(Chosen.data(), Other.data(), Free.data(), W, H, Round % 2, 4);
        for (size_t k = 0; k < N; ++k)
            EXPECT_TRUE(Chosen[k] == Pixels[k] || (Free[k] && Chosen[k] == Other[k])) << k;
    }
}

TEST(Condense, NoShownFrameChanges) {
    // The seed is fixed, so a failing round can be reproduced by its number.
    std::mt19937 Random(20240615);
    const TCondenseOptions Sets[] = {GIFCondenseAll,        coTrimBorders,
                                     coMaskRepeats,         coTidy,
                                     coPackColorMaps,       coMaskRepeats | coPackColorMaps,
                                     coTrimBorders | coTidy};
    for (int Round = 0; Round < 300; ++Round) {
        SCOPED_TRACE("round " + std::to_string(Round));
        auto Original = RandomAnimation(Random);
        for (TCondenseOptions Options : Sets) {
            // Each option set gets its own reloaded copy of the same original, so the sets do not
            // affect one another.
            auto Image = test::Reloaded(*Original);
            CondenseKeepingTheShow(*Image, Options);
            // Stops at the first failing round, keeping the output to one case.
            if (testing::Test::HasFailure()) return;
        }
        for (TCondenseOptions Options :
             {GIFCondenseAll, TCondenseOptions(coMaskRepeats | coTrimBorders)}) {
            auto Image = test::Reloaded(*Original);
            CondenseKeepingTheShow(*Image, Options, true);
            if (testing::Test::HasFailure()) return;
        }
    }
}

} // namespace
} // namespace mv
