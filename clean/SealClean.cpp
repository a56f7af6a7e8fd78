// The seal clean-up's pipeline: paper, ink, the region that holds ink, coverage, components,
// ink over text, pinholes, and the result.
#include "clean/SealClean.h"

#include "clean/CleanInternal.h"
#include "platform/core/SysUtils.h"
#include "platform/graphics/BitmapObject.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// The per-pixel loops are built twice, for the baseline and for AVX2 processors; the loader
// picks one. Not under the sanitizers: the loader runs the picking code before their runtime
// has started, and ThreadSanitizer's instrumented picker crashes there.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) &&                             \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define MV_CLEAN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MV_CLEAN_CLONES
#endif

namespace mv {

using namespace clean;

const char* const clean::NoInkMessage = "no seal ink found in the picture";

namespace {

// Scale of the 8-bit ink maps: the ink's full strength is this value, leaving room above for
// darker spots.
constexpr float FullInk = 170.0f;
// How far an edge pixel looks for the stroke it belongs to (the ink's local strength).
constexpr int Reach = 4;
// The local strength is never taken below this share of the seal's full ink: far from the
// seal's strokes, only clear ink counts (not the faint tint JPEG leaves beside black text).
constexpr float FloorShare = 0.45f;
// Rows handled together by one task of the per-pixel passes.
constexpr int StripRows = 16;

// Stage timings (wall and process CPU) on standard error when CLEAN_TIMES is set (a tuning
// aid).
struct TStageClock {
    bool On = std::getenv("CLEAN_TIMES") != nullptr;
    std::chrono::steady_clock::time_point T = std::chrono::steady_clock::now();
    std::clock_t C = std::clock();
    void operator()(const char* Name) {
        if (!On) return;
        const auto Now = std::chrono::steady_clock::now();
        const std::clock_t Cpu = std::clock();
        std::fprintf(stderr, "  %-10s %6.1f ms  cpu %6.1f ms\n", Name,
                     std::chrono::duration<double, std::milli>(Now - T).count(),
                     1000.0 * double(Cpu - C) / CLOCKS_PER_SEC);
        T = Now, C = Cpu;
    }
};

uint8_t Saturate(float V) {
    return static_cast<uint8_t>(std::clamp(V + 0.5f, 0.0f, 255.0f));
}

// The part of the picture where ink can be: the cells of the paper grid with some of the
// ink's hue, and a margin. Empty when there is none.
cv::Rect InkRegion(const TPaper& Paper, const TInkModel& Ink, int W, int H) {
    const cv::Vec3f Luma(0.114f, 0.587f, 0.299f);
    const float LumaInk = Luma.dot(Ink.U) * Ink.StrengthR;
    int X0 = INT32_MAX, Y0 = INT32_MAX, X1 = -1, Y1 = -1;
    for (int Y = 0; Y < Paper.Small.rows; ++Y) {
        const auto* P = Paper.Small.ptr<cv::Vec3f>(Y);
        const auto* B = Paper.Color.ptr<cv::Vec3f>(Y);
        const uint8_t* Off = Paper.OffPage.ptr<uint8_t>(Y);
        for (int X = 0; X < Paper.Small.cols; ++X) {
            if (Off[X]) continue;
            cv::Vec3f D;
            for (int c = 0; c < 3; ++c) D[c] = 1 - P[X][c] / B[X][c];
            const float Amount = D.dot(Ink.WR) / Ink.StrengthR;
            const float Dark = D.dot(Luma) / LumaInk;
            // A thin faint stroke across a cell still leaves a few percent of the ink in it.
            if (Amount >= 0.03f && 2 * Amount >= Dark) {
                X0 = std::min(X0, X), X1 = std::max(X1, X);
                Y0 = std::min(Y0, Y), Y1 = std::max(Y1, Y);
            }
        }
    }
    if (X1 < 0) return {};
    const int S = Paper.Scale, Margin = 2 * S + Reach + 2;
    // The last cells also stand for the pixels past the grid's whole cells.
    const int Right = X1 == Paper.Small.cols - 1 ? W : (X1 + 1) * S;
    const int Bottom = Y1 == Paper.Small.rows - 1 ? H : (Y1 + 1) * S;
    const int L = std::max(0, X0 * S - Margin), T = std::max(0, Y0 * S - Margin);
    return cv::Rect(L, T, std::min(W, Right + Margin) - L, std::min(H, Bottom + Margin) - T);
}

// The paper's inverse color along a run of pixels where it is linear: Color0 at T0, moving by
// DT per pixel towards Color1 (the grid holds the inverse colors).
MV_CLEAN_CLONES
void InverseRun(const cv::Vec3f& Color0, const cv::Vec3f& Color1, float T0, float DT, int N,
                float* __restrict I0, float* __restrict I1, float* __restrict I2) {
    const float A0 = Color0[0], A1 = Color0[1], A2 = Color0[2];
    const float D0 = Color1[0] - A0, D1 = Color1[1] - A1, D2 = Color1[2] - A2;
    for (int i = 0; i < N; ++i) {
        const float T = T0 + static_cast<float>(i) * DT;
        I0[i] = A0 + D0 * T;
        I1[i] = A1 + D1 * T;
        I2[i] = A2 + D2 * T;
    }
}

// The paper's inverse color for the Width pixels of a row from column X0, from the grid row
// blended for it: linear between cell centers, constant beyond the outer ones. Cell C's center
// is pixel (C + 0.5) Scale - 0.5, so the pixels between the centers of C and C + 1 start at
// (2C + 1) Scale / 2.
void InverseRow(const cv::Vec3f* Grid, int Cells, int Scale, int X0, int Width, float* I0,
                float* I1, float* I2) {
    const int X1 = X0 + Width;
    auto Start = [&](int C) {
        return C < 0 ? INT32_MIN : C >= Cells - 1 ? INT32_MAX / 2 : (2 * C + 1) * Scale / 2;
    };
    // Before the first center and after the last: constant.
    for (int C = -1; C < Cells; ++C) {
        const int A = std::max(X0, C < 0 ? X0 : (2 * C + 1) * Scale / 2);
        const int B = std::min(X1, C >= Cells - 1 ? X1 : Start(C + 1));
        if (A >= B) continue;
        const int Off = A - X0;
        if (C < 0 || C >= Cells - 1) {
            const cv::Vec3f& K = Grid[std::clamp(C, 0, Cells - 1)];
            InverseRun(K, K, 0, 0, B - A, I0 + Off, I1 + Off, I2 + Off);
        } else {
            const float T0 = (A + 0.5f) / Scale - 0.5f - static_cast<float>(C);
            InverseRun(Grid[C], Grid[C + 1], T0, 1.0f / Scale, B - A, I0 + Off, I1 + Off, I2 + Off);
        }
    }
}

// Per pixel: the amount of ink (reflectance split into ink and grey), the darkness in
// luminance (both scaled so full ink is FullInk), and the darkness again where the pixel is of
// the ink's hue, else its smaller measure (what the local strength is taken from). B, G, R are
// the pixels' channels, I0..I2 the paper's inverse color.
MV_CLEAN_CLONES
void MeasureRow(const uint8_t* __restrict B, const uint8_t* __restrict G,
                const uint8_t* __restrict R, const float* __restrict I0, const float* __restrict I1,
                const float* __restrict I2, uint8_t* __restrict Amount, uint8_t* __restrict Dark,
                uint8_t* __restrict InkY, int Width, const float* WR, const float* WY, int Least) {
    const float R0 = WR[0], R1 = WR[1], R2 = WR[2], R3 = WR[3];
    const float Y0 = WY[0], Y1 = WY[1], Y2 = WY[2], Y3 = WY[3];
    for (int X = 0; X < Width; ++X) {
        const float F0 = static_cast<float>(B[X]) * I0[X];
        const float F1 = static_cast<float>(G[X]) * I1[X];
        const float F2 = static_cast<float>(R[X]) * I2[X];
        const float AR = R3 - (R0 * F0 + R1 * F1 + R2 * F2);
        const float DY = Y3 - (Y0 * F0 + Y1 * F1 + Y2 * F2);
        const int A = static_cast<int>(std::min(std::max(AR, 0.0f), 255.0f) + 0.5f);
        const int D = static_cast<int>(std::min(std::max(DY, 0.0f), 255.0f) + 0.5f);
        Amount[X] = static_cast<uint8_t>(A);
        Dark[X] = static_cast<uint8_t>(D);
        const int Low = A < D ? A : D;
        InkY[X] = static_cast<uint8_t>(((2 * A >= D) & (A >= Least)) ? D : Low);
    }
}

// The coverage of every pixel against the local strength: Alpha (soft, 0..255, half at the
// threshold), and Shade (the ink's own strength at the pixel, written over Amount). Pixels of
// the ink's hue take their coverage from luminance; pixels as dark as the ink but not of its
// hue are marked in Alpha as 1 for the density test that follows. The hue is judged from the
// most ink in the pixel's 3 x 3 neighbourhood (given in Alpha): JPEG keeps color at half the
// resolution, so the corners and tips of strokes lose their hue, though not their darkness;
// the pixel's own amount must still be half its darkness (not grey text beside the ink).
MV_CLEAN_CLONES
void CoverRow(uint8_t* __restrict Amount, const uint8_t* __restrict Dark,
              const uint8_t* __restrict Strength, uint8_t* __restrict Alpha, int Width,
              float Threshold) {
    for (int X = 0; X < Width; ++X) {
        // Alpha holds the most ink around the pixel (3 x 3) on the way in.
        const float A = Amount[X], D = Dark[X], S = Strength[X], Near = Alpha[X];
        const bool Hue = (Near * 10 >= S * 4) & (2 * A >= D);
        const float Soft = std::min(std::max(2 * (D / S - Threshold) + 0.5f, 0.0f), 1.0f);
        const int V = static_cast<int>(Soft * 255 + 0.5f);
        // 1 is the mark below; the lowest coverage shown is 2.
        const int Out = Hue ? V + (V == 1) : 0;
        const bool OverGrey = !Hue & (D >= S);
        Alpha[X] = static_cast<uint8_t>(OverGrey ? 1 : Out);
        // De-matted: the pixel's darkness over its coverage, at most the local strength on
        // the edges; a fully covered pixel keeps its own.
        const float Edge = std::min(S, D / std::max(Soft, 0.05f));
        // Text beside or under a covered pixel darkens it without adding to its hue: such a
        // pixel takes the shade of covered ink around it (about 1/16 below the strongest).
        const bool Pure = A * 5 >= D * 4;
        const float Covered = Pure ? std::min(D, S) : S * (15.0f / 16);
        const float Own = Soft >= 1.0f ? Covered : Edge;
        Amount[X] = static_cast<uint8_t>(Hue ? Own + 0.5f : S * (15.0f / 16));
    }
}

// Runs Body(Y) for rows 0..Rows-1 in strips of StripRows on OpenCV's threads.
template <typename F> void ForRows(int Rows, const F& Body) {
    cv::parallel_for_(cv::Range(0, (Rows + StripRows - 1) / StripRows), [&](const cv::Range& R) {
        for (int Y = R.start * StripRows; Y < std::min(Rows, R.end * StripRows); ++Y) Body(Y);
    });
}

// Bounding box of the nonzero pixels, or empty.
cv::Rect NonZeroBox(const cv::Mat& M) {
    return cv::boundingRect(M);
}

} // namespace

void SetCleanThreads(int Count) {
    cv::setNumThreads(Count <= 0 ? -1 : Count);
}

TCleanResult CleanSeal(const uint8_t* BGR, int32_t Width, int32_t Height, size_t Stride,
                       const TCleanOptions& Options) {
    CheckCleanOptions(Options);
    if (Width <= 0 || Height <= 0 || !BGR)
        throw EInvalidGraphic(Format("Cannot clean a picture of %d x %d pixels", Width, Height));
    if (Stride < size_t(Width) * 3)
        throw EInvalidGraphic(
            Format("Rows of %d pixels need %d bytes, not %zu", Width, Width * 3, Stride));
    const cv::Mat Src(Height, Width, CV_8UC3, const_cast<uint8_t*>(BGR), Stride);
    TStageClock Clock;

    TPaper Paper = EstimatePaper(Src);
    Clock("paper");
    const TInkModel Ink = EstimateInk(Src, Paper);
    KeepInkOnPage(Paper, Ink);
    Clock("ink");
    const cv::Rect Roi = InkRegion(Paper, Ink, Width, Height);
    if (Roi.empty()) throw ENoSealInk(NoInkMessage);
    const int RW = Roi.width, RH = Roi.height;

    // Pass 1: amount, darkness, and what the local strength comes from.
    const cv::Vec3f Luma(0.114f, 0.587f, 0.299f);
    const float NoiseFloor = 8 * Ink.NoiseR / Ink.StrengthR * FullInk;
    const uint8_t Floor = Saturate(std::max(NoiseFloor, FullInk * FloorShare));
    cv::Mat Amount(RH, RW, CV_8U), Dark(RH, RW, CV_8U), Strength(RH, RW, CV_8U);
    // The maps are fresh memory: faulted in by huge pages where the system can.
    for (cv::Mat* M : {&Amount, &Dark, &Strength}) AdviseLargeBlock(M->data, M->total());
    {
        const cv::Vec3f KR = Ink.WR * (FullInk / Ink.StrengthR);
        const cv::Vec3f KY = Luma * (FullInk / (Ink.StrengthR * Luma.dot(Ink.U)));
        const float WR[4] = {KR[0], KR[1], KR[2], KR[0] + KR[1] + KR[2]};
        const float WY[4] = {KY[0], KY[1], KY[2], KY[0] + KY[1] + KY[2]};
        cv::Mat Color;
        cv::divide(1.0, Paper.Color, Color);
        const int Strips = (RH + StripRows - 1) / StripRows;
        cv::parallel_for_(cv::Range(0, Strips), [&](const cv::Range& Range) {
            std::vector<float> Inv(size_t(RW) * 3);
            std::vector<uint8_t> Planes(size_t(RW) * 3);
            std::vector<cv::Vec3f> GridRow(static_cast<size_t>(Color.cols) + 1);
            for (int Y = Range.start * StripRows; Y < std::min(RH, Range.end * StripRows); ++Y) {
                const int SY = Roi.y + Y;
                const float GY =
                    std::clamp((SY + 0.5f) / Paper.Scale - 0.5f, 0.0f, float(Color.rows - 1));
                const int G0 = std::min(static_cast<int>(GY), Color.rows - 1);
                const int G1 = std::min(G0 + 1, Color.rows - 1);
                const float T = GY - float(G0);
                const auto* C0 = Color.ptr<cv::Vec3f>(G0);
                const auto* C1 = Color.ptr<cv::Vec3f>(G1);
                for (int X = 0; X < Color.cols; ++X)
                    GridRow[size_t(X)] = C0[X] + (C1[X] - C0[X]) * T;
                GridRow[size_t(Color.cols)] = GridRow[size_t(Color.cols) - 1];
                float* I0 = Inv.data();
                float* I1 = I0 + RW;
                float* I2 = I1 + RW;
                InverseRow(GridRow.data(), Color.cols, Paper.Scale, Roi.x, RW, I0, I1, I2);
                // The row's channels apart, so the loop below reads them in order.
                uint8_t* B = Planes.data();
                uint8_t* G = B + RW;
                uint8_t* R = G + RW;
                cv::Mat Channels[3] = {cv::Mat(1, RW, CV_8U, B), cv::Mat(1, RW, CV_8U, G),
                                       cv::Mat(1, RW, CV_8U, R)};
                cv::split(Src(cv::Rect(Roi.x, SY, RW, 1)), Channels);
                MeasureRow(B, G, R, I0, I1, I2, Amount.ptr<uint8_t>(Y), Dark.ptr<uint8_t>(Y),
                           Strength.ptr<uint8_t>(Y), RW, WR, WY, Floor / 2);
            }
        });
    }
    Clock("measure");

    // The ink's local full strength around each pixel: the strongest (lightly smoothed) ink
    // within Reach pixels, never below the floor. An edge pixel is measured against the stroke
    // it belongs to, so blotchy pads keep their edges where they are.
    // (Alpha's buffer holds the smoothed ink meanwhile: fewer fresh pages to fault in.)
    cv::Mat Alpha(RH, RW, CV_8U);
    AdviseLargeBlock(Alpha.data, Alpha.total());
    {
        cv::Mat& Smooth = Alpha;
        cv::blur(Strength, Smooth, cv::Size(3, 3));
        cv::dilate(
            Smooth, Strength,
            cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * Reach + 1, 2 * Reach + 1)));
        cv::max(Strength, Floor, Strength);
    }
    Clock("strength");

    // Pass 2: coverage. A pixel is ink at half coverage, moved by the tolerance.
    const float Threshold = (50 + Options.Tolerance) / 100.0f;
    {
        cv::dilate(Amount, Alpha, cv::Mat());
        cv::parallel_for_(
            cv::Range(0, (RH + StripRows - 1) / StripRows), [&](const cv::Range& Range) {
                for (int Y = Range.start * StripRows; Y < std::min(RH, Range.end * StripRows); ++Y)
                    CoverRow(Amount.ptr<uint8_t>(Y), Dark.ptr<uint8_t>(Y), Strength.ptr<uint8_t>(Y),
                             Alpha.ptr<uint8_t>(Y), RW, Threshold);
            });
    }
    // Pixels as dark as the ink but not of its hue: ink printed over grey (text) adds its
    // density to the grey's, which the split in density shows. Those found are marked in
    // FoundAt, by strip of rows (their edge is checked below).
    std::vector<std::vector<cv::Point>> FoundAt(
        static_cast<size_t>((RH + StripRows - 1) / StripRows));
    {
        const auto& Ln = LogTable();
        const float Scale = 1.0f / Ink.StrengthA;
        cv::parallel_for_(cv::Range(0, (RH + StripRows - 1) / StripRows), [&](const cv::Range& R) {
            TGridRows Rows(Paper.Color, Paper.Scale, Width);
            for (int Y = R.start * StripRows; Y < std::min(RH, R.end * StripRows); ++Y) {
                uint8_t* A = Alpha.ptr<uint8_t>(Y);
                const uint8_t* S = Strength.ptr<uint8_t>(Y);
                bool RowSet = false;
                for (int X = 0; X < RW; ++X) {
                    if (A[X] != 1) continue;
                    if (!RowSet) Rows.SetRow(Roi.y + Y), RowSet = true;
                    const cv::Vec3f Bg = Rows.At(Roi.x + X);
                    const uint8_t* P = Src.ptr<uint8_t>(Roi.y + Y) + size_t(Roi.x + X) * 3;
                    float Density = 0;
                    for (int c = 0; c < 3; ++c) Density += Ink.WA[c] * (std::log(Bg[c]) - Ln[P[c]]);
                    // Against the local strength, as a share of the full ink's. Ink over text
                    // is the whole ink's density; JPEG's blur of the hue gives text beside the
                    // ink some of it too, hence the higher bar.
                    const float C = Density * Scale / std::max(0.4f, S[X] / FullInk);
                    // Inside the seal, under text: fully covered or not at all.
                    A[X] = C >= Threshold + 0.2f ? 255 : 0;
                    if (A[X]) FoundAt[static_cast<size_t>(Y / StripRows)].emplace_back(X, Y);
                }
            }
        });
    }
    // Nothing off the page is ink.
    if (cv::countNonZero(Paper.OffPage) > 0) {
        const int S = Paper.Scale, GW = Paper.OffPage.cols, GH = Paper.OffPage.rows;
        for (int GY = 0; GY < GH; ++GY)
            for (int GX = 0; GX < GW; ++GX) {
                if (!Paper.OffPage.at<uint8_t>(GY, GX)) continue;
                // The last cells also stand for the pixels past the grid's whole cells.
                const cv::Rect Cell(GX * S, GY * S, GX == GW - 1 ? Width - GX * S : S,
                                    GY == GH - 1 ? Height - GY * S : S);
                const cv::Rect In = (Cell & Roi) - Roi.tl();
                if (!In.empty()) Alpha(In).setTo(0);
            }
    }
    Clock("coverage");

    cv::Mat Mask;
    cv::threshold(Alpha, Mask, 127, 255, cv::THRESH_BINARY);
    const cv::Rect Box = NonZeroBox(Mask);
    if (Box.empty()) throw ENoSealInk(NoInkMessage);
    cv::Mat MaskBox = Mask(Box);

    // Parts of the ink, traced as outlines: outer ones bound the parts, inner ones their
    // holes. The strokes' width is 2 x area / outline of each part, the median over the parts
    // (the ring is one part, a character several).
    std::vector<std::vector<cv::Point>> Contours;
    std::vector<cv::Vec4i> Tree;
    cv::findContours(MaskBox, Contours, Tree, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
    struct TPart {
        double Area = 0;    // pixels, from the outline's polygon and half its length
        double Length = 0;  // pixels of this outline
        double Outline = 0; // of a part: its outline's and its holes' pixels
        cv::Rect Bounds;
        bool Outer = true;
    };
    std::vector<TPart> Parts(Contours.size());
    std::vector<double> Widths;
    for (size_t i = 0; i < Contours.size(); ++i) {
        TPart& P = Parts[i];
        P.Outer = Tree[i][3] < 0;
        P.Length = static_cast<double>(Contours[i].size());
        P.Outline = P.Length;
        // The polygon through the outline pixels' centers misses (a part) or includes (a
        // hole) half of each outline pixel.
        P.Area = std::abs(cv::contourArea(Contours[i])) + (P.Outer ? 1 : -1) * P.Length / 2 + 1;
        P.Bounds = cv::boundingRect(Contours[i]);
    }
    // A part's outline includes its holes' (a ring's inner edge); its area excludes them.
    for (size_t i = 0; i < Parts.size(); ++i)
        if (!Parts[i].Outer) {
            TPart& Owner = Parts[static_cast<size_t>(Tree[i][3])];
            Owner.Outline += Parts[i].Length;
            Owner.Area -= Parts[i].Area;
        }
    for (const TPart& P : Parts)
        if (P.Outer && P.Area >= 12) Widths.push_back(2 * P.Area / std::max(1.0, P.Outline));
    double Stroke = 1;
    if (!Widths.empty()) {
        std::nth_element(Widths.begin(), Widths.begin() + static_cast<long>(Widths.size() / 2),
                         Widths.end());
        Stroke = std::max(1.0, Widths[Widths.size() / 2]);
    }
    // Specks far smaller than the strokes go, and broad patches at the picture's edge (the
    // table beside a photographed page), which no seal's stroke is; small holes in the ink
    // (pinholes) are filled. The parts taken away lose their coverage too: the search for ink
    // over text below marks what it finds as full coverage outside the mask, and would bring
    // them back.
    {
        cv::Mat AlphaBox = Alpha(Box);
        const double MinArea = std::max(3.0, Stroke * Stroke * 0.3);
        const double MaxHole = std::max(2.0, Stroke * Stroke * 0.1);
        for (size_t i = 0; i < Parts.size(); ++i) {
            const TPart& P = Parts[i];
            if (P.Outer) {
                const cv::Rect B = P.Bounds + Roi.tl() + Box.tl();
                const bool AtEdge = B.x == 0 || B.y == 0 || B.br().x == Width || B.br().y == Height;
                if (P.Area < MinArea || (AtEdge && 2 * P.Area / P.Outline > 4 * Stroke))
                    for (cv::Mat* M : {&MaskBox, &AlphaBox})
                        cv::drawContours(*M, Contours, static_cast<int>(i), cv::Scalar(0),
                                         cv::FILLED, cv::LINE_8, Tree, 1);
            } else if (P.Area <= MaxHole) {
                cv::drawContours(MaskBox, Contours, static_cast<int>(i), cv::Scalar(255),
                                 cv::FILLED, cv::LINE_8);
            }
        }
    }
    Contours.clear();
    Tree.clear();
    Clock("parts");

    // Ink over printed text the density did not show (text dark enough to hide the ink's
    // hue): a dark pixel is ink where the seal's stroke runs on both sides of it, the gap
    // between them short and dark all along (a text stroke crossing the seal's), looking in
    // four directions. The gap a text stroke leaves is about its width: a longer dark run
    // between two strokes of the seal is text across the paper between them.
    {
        // Dark: luminance reflectance below 0.55.
        const uint8_t DarkByte = Saturate(0.45f * FullInk / (Ink.StrengthR * Luma.dot(Ink.U)));
        cv::Mat DarkBox = Dark(Box);
        int Gap = std::clamp(static_cast<int>(std::lround(Stroke * 1.2)), 6, 24);
        {
            // The printed strokes' width: 2 x area / outline of the dark pixels off the ink.
            std::vector<int64_t> Area(static_cast<size_t>(Box.height), 0);
            std::vector<int64_t> Edge(static_cast<size_t>(Box.height), 0);
            ForRows(Box.height - 2, [&](int Row) {
                const int Y = Row + 1;
                const uint8_t* D0 = DarkBox.ptr<uint8_t>(Y - 1);
                const uint8_t* D1 = DarkBox.ptr<uint8_t>(Y);
                const uint8_t* D2 = DarkBox.ptr<uint8_t>(Y + 1);
                const uint8_t* M = MaskBox.ptr<uint8_t>(Y);
                int64_t A = 0, E = 0;
                for (int X = 1; X + 1 < Box.width; ++X) {
                    if (M[X] || D1[X] < DarkByte) continue;
                    ++A;
                    E += (D1[X - 1] < DarkByte) | (D1[X + 1] < DarkByte) | (D0[X] < DarkByte) |
                         (D2[X] < DarkByte);
                }
                Area[static_cast<size_t>(Y)] = A, Edge[static_cast<size_t>(Y)] = E;
            });
            int64_t A = 0, E = 0;
            for (size_t Y = 0; Y < Area.size(); ++Y) A += Area[Y], E += Edge[Y];
            // Only where there is text to speak of (a few specks of dust say nothing).
            if (A >= 200 && E > 0)
                Gap =
                    std::clamp(static_cast<int>(std::lround(2.0 * double(A) / double(E))), 3, Gap);
        }
        const int Steps[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
        // The widest gap in steps along (DX, DY): a diagonal step is 1.4 pixels long, so a gap
        // of Gap pixels is fewer of them.
        const int DiagonalGap = static_cast<int>(std::lround(Gap / std::sqrt(2.0)));
        auto GapAlong = [&](int DX, int DY) { return DX && DY ? DiagonalGap : Gap; };
        // Distance in steps to the first stroke pixel from (X, Y) along (DX, DY) over dark
        // pixels only, or 0 when there is none within the gap.
        auto Reach = [&](int X, int Y, int DX, int DY) {
            for (int i = 1, Most = GapAlong(DX, DY); i <= Most; ++i) {
                const int PX = X + i * DX, PY = Y + i * DY;
                if (PX < 0 || PY < 0 || PX >= Box.width || PY >= Box.height) return 0;
                if (MaskBox.at<uint8_t>(PY, PX)) return i;
                if (DarkBox.at<uint8_t>(PY, PX) < DarkByte) return 0;
            }
            return 0;
        };
        cv::Mat AlphaBox = Alpha(Box);
        // The edge of the ink found over text by its density. JPEG keeps the hue at half the
        // resolution, so the text just beside ink over text takes its hue too and is found with
        // it; the luminance, kept in full, tells them apart: ink over text is darker than the
        // text alone by the ink's own transmittance. A found pixel with ink on one side and
        // text not taken on the other is text when its luminance is nearer (as a ratio) the
        // text's than the ink's, along every such line through it.
        {
            auto Lum = [&](int X, int Y) {
                const uint8_t* P =
                    Src.ptr<uint8_t>(Roi.y + Box.y + Y) + size_t(Roi.x + Box.x + X) * 3;
                return std::max(2.0f, Luma[0] * P[0] + Luma[1] * P[1] + Luma[2] * P[2]);
            };
            const int Sides[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            // Each strip's list keeps the pixels to take out: the mask is changed only after
            // every strip has read it.
            auto Check = [&](std::vector<cv::Point>& List) {
                size_t Kept = 0;
                for (const cv::Point& Q : List) {
                    const int X = Q.x - Box.x, Y = Q.y - Box.y;
                    if (X < 1 || Y < 1 || X + 1 >= Box.width || Y + 1 >= Box.height ||
                        !MaskBox.at<uint8_t>(Y, X))
                        continue;
                    const float L = Lum(X, Y);
                    int Lines = 0, TextLike = 0;
                    for (const auto& S : Sides) {
                        const int OX = X + S[0], OY = Y + S[1], IX = X - S[0], IY = Y - S[1];
                        if (MaskBox.at<uint8_t>(OY, OX) || DarkBox.at<uint8_t>(OY, OX) < DarkByte ||
                            !MaskBox.at<uint8_t>(IY, IX))
                            continue;
                        ++Lines;
                        TextLike += L * L > Lum(OX, OY) * Lum(IX, IY);
                    }
                    if (Lines > 0 && TextLike == Lines) List[Kept++] = cv::Point(X, Y);
                }
                List.resize(Kept);
            };
            cv::parallel_for_(cv::Range(0, static_cast<int>(FoundAt.size())),
                              [&](const cv::Range& R) {
                                  for (int i = R.start; i < R.end; ++i)
                                      Check(FoundAt[static_cast<size_t>(i)]);
                              });
            for (const auto& List : FoundAt)
                for (const cv::Point& Q : List)
                    MaskBox.at<uint8_t>(Q.y, Q.x) = 0, AlphaBox.at<uint8_t>(Q.y, Q.x) = 0;
        }
        // Found pixels are marked full in Alpha (outside the mask it is below one half), then
        // join the mask: the search reads only the mask as it was.
        ForRows(Box.height, [&](int Y) {
            const uint8_t* D = DarkBox.ptr<uint8_t>(Y);
            const uint8_t* M = MaskBox.ptr<uint8_t>(Y);
            uint8_t* A = AlphaBox.ptr<uint8_t>(Y);
            for (int X = 0; X < Box.width; ++X) {
                if (M[X] || D[X] < DarkByte) continue;
                for (const auto& S : Steps) {
                    const int F = Reach(X, Y, S[0], S[1]);
                    if (F == 0) continue;
                    const int G = Reach(X, Y, -S[0], -S[1]);
                    if (G != 0 && F + G - 1 <= GapAlong(S[0], S[1])) {
                        A[X] = 255;
                        break;
                    }
                }
            }
        });
        ForRows(Box.height, [&](int Y) {
            const uint8_t* A = AlphaBox.ptr<uint8_t>(Y);
            uint8_t* M = MaskBox.ptr<uint8_t>(Y);
            for (int X = 0; X < Box.width; ++X) M[X] = A[X] == 255 ? 255 : M[X];
        });
    }
    Clock("overtext");

    // Final alpha: the soft coverage on the mask and one pixel around it, nothing elsewhere.
    // Mask pixels below half coverage were added (ink over text, pinholes): fully ink, of the
    // local strength.
    int64_t InkPixels = 0;
    {
        // The ring around the mask, in the darkness map's buffer (no longer needed).
        cv::Mat Ring = Dark;
        cv::dilate(Mask, Ring, cv::Mat());
        std::vector<int64_t> RowCounts(static_cast<size_t>(RH), 0);
        ForRows(RH, [&](int Y) {
            uint8_t* A = Alpha.ptr<uint8_t>(Y);
            uint8_t* Sh = Amount.ptr<uint8_t>(Y);
            const uint8_t* M = Mask.ptr<uint8_t>(Y);
            const uint8_t* G = Ring.ptr<uint8_t>(Y);
            const uint8_t* S = Strength.ptr<uint8_t>(Y);
            int64_t Count = 0;
            for (int X = 0; X < RW; ++X) {
                const bool Added = M[X] && A[X] < 128;
                // The strength is the strongest ink around; a covered pixel is about 1/16
                // below it.
                if (Added) Sh[X] = static_cast<uint8_t>(S[X] * 15 / 16);
                A[X] = Added ? 255 : M[X] ? A[X] : G[X] ? std::min<uint8_t>(A[X], 127) : 0;
                Count += M[X] != 0;
            }
            RowCounts[static_cast<size_t>(Y)] = Count;
        });
        for (int64_t C : RowCounts) InkPixels += C;
    }
    if (InkPixels == 0) throw ENoSealInk(NoInkMessage);
    Mask.release(), Strength.release(), Dark.release();
    Clock("alpha");

    TCleanResult Result = MakeResult(Alpha, Amount, Roi.tl(), cv::Size(Width, Height), Ink, FullInk,
                                     InkPixels, Options);
    Clock("result");
    return Result;
}

} // namespace mv
