// Clip regions of the rasterizer: the set operations against a plain pixel model, their
// limits, and every kind of drawing kept inside a region.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "platform/metafile/Raster.h"

namespace mv {
namespace {

using raster::TIntRect;
using raster::TRegion;

// With starts below 40 and sides of 1 to 20, every right or bottom edge is at most 59, so each
// random rectangle fits inside the 64-pixel grid.
constexpr int kGrid = 64; // rectangles start within 40 and are at most 20 wide

// The truth model holds one flag per pixel in row-major order (index y * kGrid + x); Set clamps
// the rectangle to the grid, so parts outside it are dropped rather than written out of range.
struct TModel {
    std::vector<bool> In = std::vector<bool>(kGrid * kGrid, false);
    void Set(const TIntRect& R, bool V) {
        for (int y = std::max(0, R.Top); y < std::min(kGrid, R.Bottom); ++y)
            for (int x = std::max(0, R.Left); x < std::min(kGrid, R.Right); ++x)
                In[y * kGrid + x] = V;
    }
};

// Checks the region's shape: canonical bands and spans, and the same pixels as the model.
void ExpectSame(const TRegion& R, const TModel& M, const std::string& What) {
    // Starting below every coordinate lets the first band pass the ordering check; after that each
    // band must start at or below the previous band's bottom, so bands are sorted and never
    // overlap, though gaps between them are allowed.
    int Prev = INT32_MIN;
    for (const auto& B : R.Bands()) {
        ASSERT_LT(B.Top, B.Bottom) << What;
        ASSERT_GE(B.Top, Prev) << What;
        Prev = B.Bottom;
        ASSERT_FALSE(B.Spans.empty()) << What;
        for (size_t k = 0; k < B.Spans.size(); ++k) {
            ASSERT_LT(B.Spans[k].first, B.Spans[k].second) << What;
            if (k) {
                // The test is strict: spans that merely touch, such as [0,5) and [5,9), count as a
                // fault because they should have been merged into [0,9).
                ASSERT_LT(B.Spans[k - 1].second, B.Spans[k].first) << What << ": not merged";
            }
        }
    }
    // Two bands that touch vertically with identical spans should have been one band.
    for (size_t k = 1; k < R.Bands().size(); ++k)
        if (R.Bands()[k - 1].Bottom == R.Bands()[k].Top) {
            ASSERT_NE(R.Bands()[k - 1].Spans, R.Bands()[k].Spans) << What << ": not coalesced";
        }
    // The scan reaches two pixels past every grid edge, so the region may hold nothing that the
    // model lacks, even outside the grid.
    for (int y = -2; y < kGrid + 2; ++y)
        for (int x = -2; x < kGrid + 2; ++x) {
            bool Want = x >= 0 && y >= 0 && x < kGrid && y < kGrid && M.In[y * kGrid + x];
            ASSERT_EQ(R.Contains(x, y), Want) << What << " at " << x << "," << y;
        }
}

TEST(TRegion, SetOperationsMatchAPixelModel) {
    // A fixed seed keeps the 200 rounds reproducible, so a failing round number always names the
    // same inputs.
    std::mt19937 Rng(7);
    auto RandomRect = [&] {
        int L = int(Rng() % 40), T = int(Rng() % 40);
        return TIntRect{L, T, L + 1 + int(Rng() % 20), T + 1 + int(Rng() % 20)};
    };
    for (int Round = 0; Round < 200; ++Round) {
        TModel M;
        TIntRect First = RandomRect();
        TRegion R(First);
        M.Set(First, true);
        std::string What = "round " + std::to_string(Round);
        for (int Step = 0; Step < 8; ++Step) {
            // The second operand: a union of overlapping rectangles.
            std::vector<TIntRect> Rects;
            TModel Other;
            for (int k = 0, n = 1 + int(Rng() % 3); k < n; ++k) {
                Rects.push_back(RandomRect());
                Other.Set(Rects.back(), true);
            }
            // FromRects and Combine give an empty result when they fail, as the limits test shows;
            // these small inputs must succeed.
            auto B = TRegion::FromRects(Rects);
            ASSERT_TRUE(B);
            ExpectSame(*B, Other, What + " union");
            // The four values pick the operation; the model takes roAnd, roOr and roXor by name
            // and treats any other value as difference, a and not b.
            auto Op = static_cast<TRegion::TOp>(Rng() % 4);
            auto C = TRegion::Combine(R, *B, Op);
            ASSERT_TRUE(C);
            for (size_t i = 0; i < M.In.size(); ++i) {
                bool a = M.In[i], b = Other.In[i];
                M.In[i] = Op == TRegion::roAnd   ? a && b
                          : Op == TRegion::roOr  ? a || b
                          : Op == TRegion::roXor ? a != b
                                                 : a && !b;
            }
            // Each step combines the previous result with a fresh operand, so the eight operations
            // are chained and errors accumulate.
            R = *C;
            ExpectSame(R, M, What + " op " + std::to_string(Op));
        }
        // Moved: the same pixels elsewhere.
        TRegion Moved = R.Offset(3, -2);
        // Offset(3, -2) moves model pixel (x, y) to (x + 3, y - 2); rows 0 and 1 land on negative
        // rows and are still checked.
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x)
                ASSERT_EQ(Moved.Contains(x + 3, y - 2), M.In[y * kGrid + x]) << What;
    }
}

TEST(TRegion, ShapesBoundsAndLimits) {
    // Side by side rectangles merge into one; a hole makes three bands.
    auto Two = TRegion::FromRects({{0, 0, 5, 5}, {5, 0, 9, 5}});
    ASSERT_TRUE(Two);
    EXPECT_TRUE(Two->IsRect());
    // The 30 x 30 square minus the hole gives bands y 0..10 with one span, 10..20 with the spans
    // [0,10) and [20,30), and 20..30 with one span: three bands and four spans.
    auto Ring =
        TRegion::Combine(TRegion({0, 0, 30, 30}), TRegion({10, 10, 20, 20}), TRegion::roDiff);
    ASSERT_TRUE(Ring);
    EXPECT_FALSE(Ring->IsRect());
    EXPECT_EQ(Ring->Bands().size(), 3u);
    EXPECT_EQ(Ring->SpanCount(), 4u);
    TIntRect B = Ring->Bounds();
    EXPECT_TRUE(B.Left == 0 && B.Top == 0 && B.Right == 30 && B.Bottom == 30);
    // A rectangle with Left equal to Right has no pixels.
    EXPECT_TRUE(TRegion({5, 5, 5, 9}).IsEmpty());
    // Absurd coordinates are bounded, not overflowed.
    TRegion Huge({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
    EXPECT_TRUE(Huge.Contains(0, 0));
    EXPECT_TRUE(Huge.Offset(-5, 7).Contains(0, 0));
    EXPECT_TRUE(Huge.Offset(INT64_MAX / 2, 0).IsEmpty()); // moved beyond the bounds
    // A checkerboard beyond the span bound, and any region once the budget is spent.
    std::vector<TIntRect> Board;
    // 520 rows of 520 separate one-pixel squares on even coordinates; none of them touch, so
    // 270,400 spans remain.
    for (int y = 0; y < 1040; y += 2)
        for (int x = 0; x < 1040; x += 2) Board.push_back({x, y, x + 1, y + 1});
    EXPECT_FALSE(TRegion::FromRects(Board));
    raster::TWorkBudget Budget;
    // One budget is shared by the three calls, and && stops at the first call that fails; the
    // check expects the whole chain to fail and the budget to record it.
    Budget.Remaining = 100;
    EXPECT_FALSE(TRegion::FromRects({{0, 0, 4, 4}, {2, 2, 8, 300}, {0, 400, 9, 900}}, &Budget) &&
                 TRegion::Combine(*Ring, *Ring, TRegion::roXor, &Budget) &&
                 TRegion::FromRects(std::vector<TIntRect>(200, {0, 0, 9, 9}), &Budget));
    EXPECT_TRUE(Budget.Exhausted);
}

TEST(TRasterizer, EveryDrawingStaysInsideTheClipRegion) {
    constexpr int N = 64;
    // Inverting Paper gives 0xEDCBA9, which differs from both Paper and Ink.
    constexpr uint32_t Paper = 0x123456, Ink = 0xFF0000;
    auto Ring =
        TRegion::Combine(TRegion({8, 8, 56, 56}), TRegion({20, 20, 44, 44}), TRegion::roDiff);
    ASSERT_TRUE(Ring);
    // A 2 x 2 image of Ink, stretched over the whole surface.
    raster::TImage Img{2, 2, {Ink, Ink, Ink, Ink}};
    // 64 rows of 8 bytes, one bit per pixel, with every bit set.
    std::vector<uint8_t> Mono(8 * N, 0xFF);
    using TDraw = std::function<void(raster::TRasterizer&)>;
    std::vector<std::pair<const char*, TDraw>> Draws = {
        {"rectangle",
         [&](auto& R) {
             // Every drawing covers the whole 64 x 64 surface, so only the clip decides which
             // pixels change.
             R.FillRect({0, 0, N, N}, raster::TPaint::Solid(Ink));
         }},
        {"polygon",
         [&](auto& R) {
             R.FillPolygons({{{0, 0}, {N, 0}, {N, N}, {0, N}}}, raster::frAlternate,
                            raster::TPaint::Solid(Ink));
         }},
        {"pixels",
         [&](auto& R) {
             for (int y = 0; y < N; ++y)
                 for (int x = 0; x < N; ++x) R.SetPixel(x, y, Ink);
         }},
        {"lines",
         [&](auto& R) {
             for (int y = 0; y < N; ++y)
                 R.ThinPolyline({{0, double(y)}, {N, double(y)}}, false, Ink);
         }},
        {"image", [&](auto& R) { R.StretchImage(Img, 0, 0, 2, 2, 0, 0, N, N, raster::boSrcCopy); }},
        {"mono bitmap", [&](auto& R) { R.DrawMonoBitmap(Mono.data(), N, N, 8, 0, 0, Ink); }},
        {"invert",
         [&](auto& R) {
             R.InvertRect({0, 0, N, N});
         }},
    };
    for (const auto& [Name, Draw] : Draws) {
        std::vector<uint32_t> Px(N * N, Paper);
        // The surface is the pixel vector itself, with rows of N * 4 bytes.
        raster::TRasterizer R({reinterpret_cast<uint8_t*>(Px.data()), N, N, N * 4, 4, 0});
        R.SetClip(Ring->Bounds());
        // The pointer refers to the region held outside the loop, so it stays valid for each
        // rasterizer.
        R.SetClipRegion(&*Ring);
        Draw(R);
        uint32_t Want = std::string(Name) == "invert" ? (~Paper & 0xFFFFFF) : Ink;
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
                ASSERT_EQ(Px[y * N + x] & 0xFFFFFF, Ring->Contains(x, y) ? Want : Paper)
                    << Name << " at " << x << "," << y;
    }
}

} // namespace
} // namespace mv
