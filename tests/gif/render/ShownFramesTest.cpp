// The pictures an animation shows, taken through the painter: disposal, transparency over
// what lay under the image, passes and loop points, delays as played.
#include "gif/render/GIFPainter.h"
#include "gif/render/GIFShownFrames.h"
#include "tests/support/AnimationBuilder.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

using test::MakeAnimation;

// TColor keeps red in its low byte and blue in its high byte, as Letters rebuilds it from the RGBA
// bytes in that order.
constexpr TColor White = 0xFFFFFF, Red = 0x0000FF, Green = 0x00FF00, Blue = 0xFF0000;
const std::vector<TColor> Colors4 = {White, Red, Green, Blue};

// A picture as letters W R G B, '.' where nothing of the image shows, rows split by '/'.
std::string Letters(const TShownFrame& F) {
    std::string Out;
    for (int32_t i = 0; i < F.Width * F.Height; ++i) {
        if (i > 0 && i % F.Width == 0) Out += '/';
        const uint8_t* P = &F.RGBA[static_cast<size_t>(i) * 4];
        if (P[3] == 0) {
            Out += P[0] == 0 && P[1] == 0 && P[2] == 0 ? '.' : '?';
            continue;
        }
        const uint32_t C = uint32_t{P[0]} | uint32_t{P[1]} << 8 | uint32_t{P[2]} << 16;
        Out += C == White ? 'W' : C == Red ? 'R' : C == Green ? 'G' : C == Blue ? 'B' : '?';
    }
    return Out;
}

struct TSeen {
    std::vector<std::string> Pictures;
    std::vector<int> Frames, Passes, Delays;
};

// Records every picture with its frame index, pass and delay, and always returns true so that
// playback runs to the end or to MaxPasses.
TSeen Play(TGIFImage& Image, int MaxPasses = 1) {
    TSeen Seen;
    PlayShownFrames(Image, MaxPasses, [&](const TShownFrame& F) {
        Seen.Pictures.push_back(Letters(F));
        Seen.Frames.push_back(F.FrameIndex);
        Seen.Passes.push_back(F.Pass);
        Seen.Delays.push_back(F.Delay);
        return true;
    });
    return Seen;
}

TEST(ShownFrames, DisposalAndTransparencyOverNothing) {
    // Frame 0 at (1, 0) leaves the first column empty; frame 1 shows through its transparent
    // pixel and restores the background (nothing) after; frame 2 draws and restores what was
    // before it; frame 3 draws one pixel.
    auto Image = MakeAnimation(3, 2, Colors4,
                               {{1, 0, 2, 2, "1111"},
                                {0, 0, 2, 1, "02", 0, fdRestoreBackground},
                                {0, 1, 3, 1, "333", -1, fdRestorePrevious},
                                {2, 1, 1, 1, "0"}});
    TSeen Seen = Play(*Image);
    // Frame 1's index 0 is transparent, so its left pixel shows the empty column beneath. Its
    // background restore then clears both top-left pixels, and the blue row is undone again before
    // frame 3 paints white.
    EXPECT_EQ(Seen.Pictures,
              (std::vector<std::string>{".RR/.RR", ".GR/.RR", "..R/BBB", "..R/.RW"}));
    EXPECT_EQ(Seen.Frames, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ShownFrames, PassesFollowTheLoopExtension) {
    // LoopOn picks the frame that carries the loop extension, and LoopCount is its count. In these
    // cases a count of 0 plays until MaxPasses cuts it off, and the second pass starts at the
    // frame that holds the extension.
    struct Case {
        const char* Name;
        int LoopOn, LoopCount, MaxPasses;
        std::vector<int> Frames, Passes;
    } Cases[] = {
        {"no loop", -1, 0, 3, {0, 1, 2}, {1, 1, 1}},
        {"loop twice", 0, 2, 5, {0, 1, 2, 0, 1, 2}, {1, 1, 1, 2, 2, 2}},
        {"endless, cut", 0, 0, 2, {0, 1, 2, 0, 1, 2}, {1, 1, 1, 2, 2, 2}},
        {"loop point 1", 1, 0, 2, {0, 1, 2, 1, 2}, {1, 1, 1, 2, 2}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<test::TFrameSpec> Frames;
        // The pixel string '1' + i gives frames the colour indexes 1, 2 and 3. The trailing fields
        // leave transparency and disposal unset, keep a zero delay, and set a loop count only on
        // the chosen frame.
        for (int i = 0; i < 3; ++i)
            Frames.push_back({0,
                              0,
                              1,
                              1,
                              std::string(1, static_cast<char>('1' + i)),
                              -1,
                              -1,
                              0,
                              {},
                              i == C.LoopOn ? C.LoopCount : -1});
        auto Image = MakeAnimation(1, 1, Colors4, Frames);
        TSeen Seen = Play(*Image, C.MaxPasses);
        EXPECT_EQ(Seen.Frames, C.Frames);
        EXPECT_EQ(Seen.Passes, C.Passes);
    }
}

TEST(ShownFrames, DelaysAsPlayedAndAStopOnRequest) {
    auto Image = MakeAnimation(1, 1, Colors4,
                               {{0, 0, 1, 1, "1", -1, 1, 0},
                                {0, 0, 1, 1, "2", -1, 1, 1},
                                {0, 0, 1, 1, "3", -1, 1, 50},
                                {0, 0, 1, 1, "1"}});
    // Stored delays of 0 and 1 are played as 10 and 3, a larger delay is kept as it is, and a
    // frame that sets no delay also plays as 10.
    EXPECT_EQ(Play(*Image).Delays, (std::vector<int>{10, 3, 50, 10}));
    int Calls = 0;
    // The second call returns false, and no third call follows.
    PlayShownFrames(*Image, 1, [&](const TShownFrame&) { return ++Calls < 2; });
    EXPECT_EQ(Calls, 2);
}

TEST(ShownFrames, LeavesTheImageAndThePainterClockAsTheyWere) {
    auto Image = MakeAnimation(1, 1, Colors4, {{0, 0, 1, 1, "1"}, {0, 0, 1, 1, "2"}});
    int Shown = 0;
    Image->OnFrameShown = [&](TObject*) { ++Shown; };
    // Pins the painter clock to a fixed value so the test can check that playback leaves it
    // untouched. The reset afterwards keeps the fixed clock from reaching other tests.
    GIFPainterTiming().Now = [] { return 12345u; };
    EXPECT_EQ(Play(*Image).Pictures, (std::vector<std::string>{"R", "G"}));
    EXPECT_EQ(GIFPainterTiming().Now(), 12345u);
    ResetGIFPainterTiming();
    // Playback does not raise the image's own frame event, keeps the handler in place, adds no
    // loop handler and leaves no painter attached.
    EXPECT_EQ(Shown, 0);
    ASSERT_TRUE(Image->OnFrameShown);
    EXPECT_FALSE(Image->OnLoopRepeat);
    EXPECT_EQ(Image->PainterCount(), 0);

    TGIFImage Nothing;
    EXPECT_THROW(PlayShownFrames(Nothing, 1, [](const TShownFrame&) { return true; }),
                 EInvalidGraphic);
}

TEST(ShownFrames, AnEmptyFirstFrameShowsNothing) {
    auto Image =
        MakeAnimation(2, 1, Colors4, {{0, 0, 2, 1, "12"}, {0, 0, 2, 1, "21", -1, -1, 0, {}, 0}});
    // Only the first frame is emptied, yet nothing is shown even over two passes.
    Image->Frames().FrameAt(0)->MakeEmpty();
    EXPECT_TRUE(Play(*Image, 2).Pictures.empty());
}

TEST(ShownFrames, AScreenTooLargeIsRefusedBeforeAnythingIsMade) {
    // A 1 x 1 frame on a 9000 x 9000 screen: a few bytes of file asking for gigabytes.
    auto Image = MakeAnimation(9000, 9000, Colors4, {{0, 0, 1, 1, "1"}, {0, 0, 1, 1, "1"}});
    try {
        PlayShownFrames(*Image, 1, [](const TShownFrame&) { return true; });
        ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphic& E) {
        EXPECT_STREQ(E.what(), "The logical screen is 9000 x 9000 pixels: more than the 67108864 "
                               "pixels whose pictures are taken");
    }
}

} // namespace
} // namespace mv
