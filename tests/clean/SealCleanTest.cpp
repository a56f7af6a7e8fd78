// The seal clean-up on small pictures drawn here: known ink comes back, paper goes, text under
// the seal is dropped while the overlap stays, other hues are found, sizes and outputs.
#include "clean/SealClean.h"
#include "gif/GIFImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace mv {
namespace {

struct TRgb {
    double R, G, B;
};

// A W x H picture (blue, green, red rows) of paper Paper(X, Y) with ink of transmittance Ink
// where InkAt says, and black text (reflectance 0.1) where TextAt says; ink over text lets
// through both. A little noise so nothing is perfectly flat.
struct TPicture {
    int W, H;
    std::vector<uint8_t> BGR;
};

// With Samples above 1, the ink's coverage of each pixel is measured on a grid of Samples x
// Samples points (antialiased edges); InkAt then takes coordinates in those points.
TPicture Draw(int W, int H, const std::function<TRgb(int, int)>& Paper, TRgb Ink,
              const std::function<bool(int, int)>& InkAt,
              const std::function<bool(int, int)>& TextAt = nullptr, int Samples = 1) {
    TPicture P{W, H, std::vector<uint8_t>(size_t(W) * H * 3)};
    std::mt19937 Rng(7);
    std::normal_distribution<double> Noise(0, 1.0);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            TRgb C = Paper(X, Y);
            const double T = TextAt && TextAt(X, Y) ? 0.1 : 1.0;
            int Hits = 0;
            for (int SY = 0; SY < Samples; ++SY)
                for (int SX = 0; SX < Samples; ++SX)
                    Hits += InkAt(X * Samples + SX, Y * Samples + SY);
            const double I = double(Hits) / (Samples * Samples);
            const double V[3] = {C.B * T * (1 - I * (1 - Ink.B)), C.G * T * (1 - I * (1 - Ink.G)),
                                 C.R * T * (1 - I * (1 - Ink.R))};
            for (int c = 0; c < 3; ++c)
                P.BGR[(size_t(Y) * W + X) * 3 + c] =
                    static_cast<uint8_t>(std::clamp(V[c] * 255 + Noise(Rng), 0.0, 255.0));
        }
    return P;
}

TRgb White(int, int) {
    return {0.95, 0.94, 0.92};
}

// A ring of radius R and width Wd around (CX, CY) with a bar across its middle.
std::function<bool(int, int)> Ring(double CX, double CY, double R, double Wd) {
    return [=](int X, int Y) {
        const double D = std::hypot(X + 0.5 - CX, Y + 0.5 - CY);
        return std::abs(D - R) <= Wd / 2 || (std::abs(Y + 0.5 - CY) <= Wd / 2 && D < R);
    };
}

const TRgb SealRed{0.86, 0.10, 0.14}, SealBlue{0.14, 0.30, 0.76};

TCleanResult Clean(const TPicture& P, const TCleanOptions& O = {}) {
    return CleanSeal(P.BGR.data(), P.W, P.H, size_t(P.W) * 3, O);
}

bool Opaque(const TCleanResult& R, int X, int Y) {
    return R.RGBA[(size_t(Y) * R.Width + X) * 4 + 3] >= 128;
}

// Share of the pixels where the result's opacity and Truth differ.
double Wrong(const TCleanResult& R, const std::function<bool(int, int)>& Truth) {
    int64_t Bad = 0;
    for (int Y = 0; Y < R.Height; ++Y)
        for (int X = 0; X < R.Width; ++X) Bad += Opaque(R, X, Y) != Truth(X, Y);
    return double(Bad) / (double(R.Width) * R.Height);
}

int64_t Count(const std::function<bool(int, int)>& F, int W, int H) {
    int64_t N = 0;
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) N += F(X, Y);
    return N;
}

// Sharp ink on flat paper: exactly the ink's pixels come back, in the ink's color.
TEST(SealClean, KnownInkComesBack) {
    const auto InkAt = Ring(100, 100, 70, 10);
    const TPicture P = Draw(200, 200, White, SealRed, InkAt);
    const TCleanResult R = Clean(P);
    ASSERT_EQ(R.Width, 200);
    ASSERT_EQ(R.Height, 200);
    EXPECT_EQ(Wrong(R, InkAt), 0.0);
    EXPECT_EQ(R.InkPixels, Count(InkAt, 200, 200));
    // The ink's color as on white paper: red, about the pad's transmittance (an estimate).
    EXPECT_NEAR(R.InkColor.Red, 0.86 / 0.95 * 255, 16);
    EXPECT_NEAR(R.InkColor.Green, 0.10 / 0.94 * 255, 16);
    EXPECT_NEAR(R.InkColor.Blue, 0.14 / 0.92 * 255, 16);
    EXPECT_EQ(R.InkBox.Left, 25);
    EXPECT_EQ(R.InkBox.Width, 150);
}

// Tinted paper under a strong lighting gradient: all of it transparent, the seal kept.
TEST(SealClean, TintedPaperAndGradientBecomeTransparent) {
    const auto InkAt = Ring(160, 120, 60, 9);
    auto Paper = [](int X, int Y) {
        const double L = 1.0 - 0.45 * X / 320.0 - 0.1 * Y / 240.0;
        return TRgb{0.95 * L, 0.88 * L, 0.72 * L};
    };
    const TCleanResult R = Clean(Draw(320, 240, Paper, SealRed, InkAt));
    int64_t PaperOpaque = 0;
    for (int Y = 0; Y < 240; ++Y)
        for (int X = 0; X < 320; ++X)
            if (!InkAt(X, Y) && R.RGBA[(size_t(Y) * 320 + X) * 4 + 3] != 0) {
                // Only the soft edge right beside the ink may be partly covered.
                bool Beside = false;
                for (int DY = -1; DY <= 1; ++DY)
                    for (int DX = -1; DX <= 1; ++DX) Beside |= InkAt(X + DX, Y + DY);
                PaperOpaque += !Beside;
            }
    EXPECT_EQ(PaperOpaque, 0);
    EXPECT_LT(Wrong(R, InkAt), 0.001);
}

// Specks of ink far smaller than the seal's strokes (spatter from the pad) go, and stay gone
// with nothing dark around them.
TEST(SealClean, SpecksGo) {
    const auto Seal = Ring(120, 120, 80, 10);
    auto Speck = [](int X, int Y) {
        for (const auto& [SX, SY] : {std::pair{30, 30}, {120, 150}, {180, 90}, {225, 225}})
            if (X >= SX && X < SX + 3 && Y >= SY && Y < SY + 3) return true;
        return false;
    };
    auto InkAt = [&](int X, int Y) { return Seal(X, Y) || Speck(X, Y); };
    const TCleanResult R = Clean(Draw(240, 240, White, SealRed, InkAt));
    int64_t Left = 0;
    for (int Y = 0; Y < 240; ++Y)
        for (int X = 0; X < 240; ++X) Left += Speck(X, Y) && Opaque(R, X, Y);
    EXPECT_EQ(Left, 0);
    EXPECT_LT(Wrong(R, Seal), 0.001);
}

// Black text under a red seal: the text goes, the strokes crossing it stay whole.
TEST(SealClean, TextUnderTheSealIsDroppedAndTheOverlapKept) {
    const auto InkAt = Ring(120, 120, 80, 10);
    // Text: horizontal lines 4 pixels thick every 16 rows, broken into "characters".
    auto TextAt = [](int X, int Y) { return Y % 16 < 4 && X % 24 < 18 && X > 10 && X < 230; };
    const TCleanResult R = Clean(Draw(240, 240, White, SealRed, InkAt, TextAt));
    int64_t TextLeft = 0, TextCount = 0, OverlapLost = 0, OverlapCount = 0;
    for (int Y = 0; Y < 240; ++Y)
        for (int X = 0; X < 240; ++X) {
            if (TextAt(X, Y) && !InkAt(X, Y)) ++TextCount, TextLeft += Opaque(R, X, Y);
            if (TextAt(X, Y) && InkAt(X, Y)) ++OverlapCount, OverlapLost += !Opaque(R, X, Y);
        }
    ASSERT_GT(OverlapCount, 100);
    EXPECT_LT(double(TextLeft) / TextCount, 0.01);
    EXPECT_LT(double(OverlapLost) / OverlapCount, 0.05);
    EXPECT_LT(Wrong(R, InkAt), 0.005);
}

// The ink's hue is found in the picture: a blue seal is ink like a red one.
TEST(SealClean, BlueSealIsInk) {
    const auto InkAt = Ring(100, 100, 70, 10);
    const TCleanResult R = Clean(Draw(200, 200, White, SealBlue, InkAt));
    EXPECT_LT(Wrong(R, InkAt), 0.001);
    EXPECT_GT(R.InkColor.Blue, R.InkColor.Red + 80);
}

// Seals as drawing programs make them (an ink with a channel at zero) and seals cropped so
// tightly that the ring runs off the picture: all of the ink comes back.
TEST(SealClean, PureColorsAndTightCrops) {
    struct TCase {
        const char* Name;
        int Size;
        double Radius, Width;
        TRgb Ink;
    } Cases[] = {
        {"pure red", 200, 70, 10, {0.8, 0.0, 0.2}},
        {"pure blue", 200, 70, 10, {0.0, 0.2, 0.9}},
        {"ring through the edges", 160, 78, 12, SealRed},
        {"thin ring through the edges", 80, 37, 8, SealRed},
        {"blue ring through the edges", 160, 78, 12, SealBlue},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const auto InkAt = Ring(C.Size / 2.0, C.Size / 2.0, C.Radius, C.Width);
        try {
            const TCleanResult R = Clean(Draw(C.Size, C.Size, White, C.Ink, InkAt));
            EXPECT_LT(Wrong(R, InkAt), 0.002);
        } catch (const ENoSealInk& E) {
            ADD_FAILURE() << E.what();
        }
    }
}

// One given ink color: every pixel with any coverage has exactly that color.
TEST(SealClean, OneInkColor) {
    TCleanOptions O;
    O.InkMode = TInkMode::Color;
    O.InkColor = ParseCleanColor("#E60012");
    const TCleanResult R = Clean(Draw(200, 200, White, SealRed, Ring(100, 100, 70, 10)), O);
    int64_t Covered = 0;
    for (size_t i = 0; i < R.RGBA.size(); i += 4)
        if (R.RGBA[i + 3] > 0) {
            ++Covered;
            ASSERT_EQ(R.RGBA[i], 0xE6);
            ASSERT_EQ(R.RGBA[i + 1], 0x00);
            ASSERT_EQ(R.RGBA[i + 2], 0x12);
        }
    EXPECT_GT(Covered, 1000);
}

// Crop, width, size at a resolution, the caller's resize rule.
TEST(SealClean, Geometry) {
    // The ink's box: 150 x 150 at (25, 25) of a 200 x 200 picture.
    const TPicture P = Draw(200, 200, White, SealRed, Ring(100, 100, 70, 10));
    struct TCase {
        int Margin;
        int32_t Width;
        double MM;
        int Dpi;
        int32_t Threshold;
        int32_t OutW, OutH;
    } Cases[] = {
        {8, 0, 0, 0, 0, 166, 166},    // the box and 8 pixels all round
        {0, 0, 0, 0, 0, 150, 150},    // the box alone
        {-1, 100, 0, 0, 0, 100, 100}, // the picture at 100 wide
        {0, 75, 0, 0, 0, 75, 75},     // the seal at 75 wide
        {0, 0, 42, 300, 0, 496, 496}, // 42 mm at 300 dpi
        {8, 0, 42, 300, 0, 512, 512}, // ... with its margin
        {-1, 0, 0, 0, 150, 64, 64},   // the rule: 150 or more on a side -> 64 wide
        {-1, 0, 0, 0, 201, 200, 200}, // the rule does not apply
    };
    for (const TCase& C : Cases) {
        TCleanOptions O;
        O.CropMargin = C.Margin;
        O.Width = C.Width;
        O.SizeMM = C.MM;
        O.Dpi = C.Dpi;
        O.ResizeThreshold = C.Threshold;
        O.ResizeWidth = 64;
        const TCleanResult R = Clean(P, O);
        EXPECT_EQ(R.Width, C.OutW) << C.Margin << " " << C.Width << " " << C.MM;
        EXPECT_EQ(R.Height, C.OutH) << C.Margin << " " << C.Width << " " << C.MM;
        if (C.Margin > 0) {
            // The margin is transparent, the ink reaches the box's edge.
            EXPECT_EQ(R.RGBA[3], 0);
            const int Mid = R.Height / 2;
            EXPECT_GT(R.RGBA[(size_t(Mid) * R.Width + C.Margin + 1) * 4 + 3], 128);
        }
    }
}

// The threads share the work by rows: one thread gives the very same result.
TEST(SealClean, SameResultOnOneThread) {
    const auto InkAt = Ring(150, 130, 100, 12);
    auto TextAt = [](int X, int Y) { return Y % 18 < 4 && X % 26 < 20; };
    const TPicture P = Draw(300, 260, White, SealBlue, InkAt, TextAt);
    const TCleanResult Many = Clean(P);
    SetCleanThreads(1);
    const TCleanResult One = Clean(P);
    SetCleanThreads(0);
    EXPECT_EQ(Many.RGBA, One.RGBA);
}

TEST(SealClean, PngHasRealAlpha) {
    const TCleanResult R =
        Clean(Draw(120, 120, White, SealRed, Ring(240, 240, 161, 33), nullptr, 4));
    const std::vector<uint8_t> Png = EncodeCleanPNG(R);
    ASSERT_GT(Png.size(), 33u);
    EXPECT_EQ(std::vector<uint8_t>(Png.begin() + 1, Png.begin() + 4),
              (std::vector<uint8_t>{'P', 'N', 'G'}));
    // IHDR: bit depth 8, color type 6 (RGBA).
    EXPECT_EQ(Png[24], 8);
    EXPECT_EQ(Png[25], 6);
    // Soft edges: some coverage strictly between none and full.
    EXPECT_TRUE(std::any_of(R.RGBA.begin(), R.RGBA.end(), [&](const uint8_t& A) {
        const size_t i = size_t(&A - R.RGBA.data());
        return i % 4 == 3 && A > 0 && A < 255;
    }));
}

// The GIF: one frame, a transparent index every paper pixel takes, a few ink shades.
TEST(SealClean, GifHasATransparentIndexForThePaper) {
    const auto InkAt = Ring(80, 80, 50, 8);
    const TCleanResult R = Clean(Draw(160, 160, White, SealRed, InkAt));
    TGIFImage G;
    AssignCleanGIF(G, R, TCleanColor{255, 255, 255});
    TMemoryStream S;
    G.SaveToStream(S);
    S.SetPosition(0);
    TGIFImage Back;
    Back.LoadFromStream(S);
    ASSERT_EQ(Back.Frames().Count(), 1);
    TGIFSubImage* F = Back.Frames().FrameAt(0);
    ASSERT_TRUE(F->HasTransparency());
    ASSERT_NE(F->ControlExtension(), nullptr);
    const int T = F->ControlExtension()->TransparentSlot();
    EXPECT_LE(F->LocalMap().Count(), 32);
    for (int Y = 0; Y < 160; ++Y)
        for (int X = 0; X < 160; ++X)
            ASSERT_EQ(F->PixelAt(X, Y) == T, !Opaque(R, X, Y)) << X << "," << Y;
}

TEST(SealClean, NoInkIsAnError) {
    const TPicture Blank = Draw(100, 80, White, SealRed, [](int, int) { return false; });
    EXPECT_THROW(Clean(Blank), ENoSealInk);
    // Black text alone is no seal either.
    const TPicture Text = Draw(
        100, 80, White, SealRed, [](int, int) { return false; },
        [](int X, int Y) { return Y % 12 < 3 && X > 5 && X < 95; });
    try {
        Clean(Text);
        FAIL() << "text alone was taken for a seal";
    } catch (const ENoSealInk& E) {
        EXPECT_STREQ(E.what(), "no seal ink found in the picture");
    }
}

TEST(SealClean, BadInputAndOptions) {
    const TPicture P = Draw(60, 60, White, SealRed, Ring(30, 30, 20, 5));
    EXPECT_THROW(CleanSeal(P.BGR.data(), 0, 60, 180, {}), EInvalidGraphic);
    EXPECT_THROW(CleanSeal(P.BGR.data(), 60, 60, 100, {}), EInvalidGraphic);
    TCleanOptions O;
    O.Tolerance = 46;
    EXPECT_THROW(Clean(P, O), EConvertError);
    O = {};
    O.SizeMM = 42; // no dpi
    EXPECT_THROW(Clean(P, O), EConvertError);
    O = {};
    O.Width = 70000;
    EXPECT_THROW(Clean(P, O), EConvertError);
    // Tiny and thin pictures: a result or "no ink", nothing else.
    for (auto [W, H] : {std::pair{1, 1}, std::pair{2, 700}, std::pair{900, 3}, std::pair{7, 5}}) {
        const TPicture T =
            Draw(W, H, White, SealRed, [](int X, int Y) { return (X + Y) % 3 == 0; });
        try {
            const TCleanResult R = Clean(T);
            EXPECT_EQ(R.RGBA.size(), size_t(R.Width) * R.Height * 4);
        } catch (const ENoSealInk&) {
        }
    }
}

TEST(SealClean, Colors) {
    EXPECT_EQ(ParseCleanColor("red"), (TCleanColor{0xE6, 0x00, 0x12}));
    EXPECT_EQ(ParseCleanColor("Blue"), ParseCleanColor("BLUE"));
    EXPECT_EQ(ParseCleanColor("#0a0B0c"), (TCleanColor{0x0A, 0x0B, 0x0C}));
    for (const char* Bad : {"", "#12345", "#12345G", "rouge", "#1234567"}) {
        try {
            ParseCleanColor(Bad);
            ADD_FAILURE() << Bad;
        } catch (const EConvertError& E) {
            EXPECT_NE(std::string(E.what()).find("#RRGGBB"), std::string::npos);
            EXPECT_NE(std::string(E.what()).find("red"), std::string::npos);
        }
    }
}

} // namespace
} // namespace mv
