#include "clean/SealClean.h"

#include "clean/CleanInternal.h"
#include "platform/SysUtils.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace mv {

using namespace clean;

namespace {

// ---------------------------------------------------------------------------
// The paper

// The paper's color is estimated on a copy reduced about this many times on its long side, so
// the estimate is cheap and smooth; lighting varies slowly against that.
constexpr int PaperGridSide = 200;

// A small grid of the paper's color (blue, green, red, 0..255 as in the picture), Scale source
// pixels per cell; cell (i, j) stands for the source pixels around ((i + 0.5) Scale, (j + 0.5)
// Scale).
struct TPaper {
    int Scale = 1;
    cv::Mat Color; // CV_32FC3
};

// A smooth background estimate: normalized convolution of the picture with the paper pixels
// as weights, the weights found again from each estimate (pixels clearly darker than the paper
// around them, in any channel, are not paper). A wider blur fills regions without paper (a
// large solid seal) from their surroundings.
TPaper EstimatePaper(const cv::Mat& Src) {
    TPaper Paper;
    const int Long = std::max(Src.cols, Src.rows);
    Paper.Scale = std::clamp((Long + PaperGridSide - 1) / PaperGridSide, 1,
                             std::min(Src.cols, Src.rows));
    const int S = Paper.Scale;
    const int GW = Src.cols / S, GH = Src.rows / S;
    cv::Mat Small8;
    // Whole cells only: an exact factor keeps the area reduction on its fast path.
    cv::resize(Src(cv::Rect(0, 0, GW * S, GH * S)), Small8, cv::Size(GW, GH), 0, 0,
               cv::INTER_AREA);
    cv::Mat Small;
    Small8.convertTo(Small, CV_32FC3);

    const double Sigma = std::max(2.0, 0.03 * std::hypot(GW, GH));
    cv::Mat Weight(GH, GW, CV_32F, cv::Scalar(1.0f)), Num1, Num2, Den1, Den2, Weighted;
    cv::Mat Bg;
    for (int Pass = 0; Pass < 4; ++Pass) {
        cv::Mat W3;
        cv::merge(std::vector<cv::Mat>{Weight, Weight, Weight}, W3);
        Weighted = Small.mul(W3);
        cv::GaussianBlur(Weighted, Num1, cv::Size(0, 0), Sigma, Sigma, cv::BORDER_REFLECT);
        cv::GaussianBlur(Weight, Den1, cv::Size(0, 0), Sigma, Sigma, cv::BORDER_REFLECT);
        cv::GaussianBlur(Weighted, Num2, cv::Size(0, 0), Sigma * 4, Sigma * 4, cv::BORDER_REFLECT);
        cv::GaussianBlur(Weight, Den2, cv::Size(0, 0), Sigma * 4, Sigma * 4, cv::BORDER_REFLECT);
        constexpr float Fill = 0.02f; // how much the wide blur counts where there is paper
        Bg.create(GH, GW, CV_32FC3);
        for (int Y = 0; Y < GH; ++Y) {
            const auto* N1 = Num1.ptr<cv::Vec3f>(Y);
            const auto* N2 = Num2.ptr<cv::Vec3f>(Y);
            const float* D1 = Den1.ptr<float>(Y);
            const float* D2 = Den2.ptr<float>(Y);
            auto* B = Bg.ptr<cv::Vec3f>(Y);
            for (int X = 0; X < GW; ++X) {
                const float Den = D1[X] + Fill * D2[X];
                B[X] = Den > 1e-6f ? (N1[X] + Fill * N2[X]) / Den : cv::Vec3f(255, 255, 255);
            }
        }
        // Paper: no channel darker than the estimate by more than the tolerance, which
        // narrows as the estimate sheds the ink's darkening.
        const float Keep = Pass == 0 ? 0.80f : Pass == 1 ? 0.90f : 0.95f;
        bool Any = false;
        for (int Y = 0; Y < GH; ++Y) {
            const auto* P = Small.ptr<cv::Vec3f>(Y);
            const auto* B = Bg.ptr<cv::Vec3f>(Y);
            float* W = Weight.ptr<float>(Y);
            for (int X = 0; X < GW; ++X) {
                const bool Paperish = P[X][0] >= Keep * B[X][0] && P[X][1] >= Keep * B[X][1] &&
                                      P[X][2] >= Keep * B[X][2];
                W[X] = Paperish ? 1.0f : 0.0f;
                Any |= Paperish;
            }
        }
        if (!Any) break; // nothing looks like paper: keep the last estimate
    }
    // Never darker than a very dark paper (a black picture is not paper to divide by).
    cv::max(Bg, cv::Scalar(24, 24, 24), Bg);
    Paper.Color = Bg;
    return Paper;
}

// Bilinear lookup of a grid made by EstimatePaper: the columns' cells and weights once, then
// each row of the grid blended for a source row.
class TGridRows {
public:
    TGridRows(const cv::Mat& Grid, int Scale, int Width) : FGrid(Grid), FScale(Scale) {
        FX0.resize(static_cast<size_t>(Width));
        FWX.resize(static_cast<size_t>(Width));
        for (int X = 0; X < Width; ++X) {
            const float GX = std::clamp((X + 0.5f) / Scale - 0.5f, 0.0f,
                                        static_cast<float>(Grid.cols - 1));
            const int X0 = std::min(static_cast<int>(GX), Grid.cols - 1);
            FX0[static_cast<size_t>(X)] = X0;
            FWX[static_cast<size_t>(X)] = GX - static_cast<float>(X0);
        }
        FRow.resize(static_cast<size_t>(Grid.cols) + 1);
    }
    // The grid blended for source row Y; then At(X) gives the value at column X.
    void SetRow(int Y) {
        const float GY =
            std::clamp((Y + 0.5f) / FScale - 0.5f, 0.0f, static_cast<float>(FGrid.rows - 1));
        const int Y0 = std::min(static_cast<int>(GY), FGrid.rows - 1);
        const int Y1 = std::min(Y0 + 1, FGrid.rows - 1);
        const float WY = GY - static_cast<float>(Y0);
        const auto* R0 = FGrid.ptr<cv::Vec3f>(Y0);
        const auto* R1 = FGrid.ptr<cv::Vec3f>(Y1);
        for (int X = 0; X < FGrid.cols; ++X)
            FRow[static_cast<size_t>(X)] = R0[X] * (1 - WY) + R1[X] * WY;
        FRow[static_cast<size_t>(FGrid.cols)] = FRow[static_cast<size_t>(FGrid.cols) - 1];
    }
    cv::Vec3f At(int X) const {
        const size_t I = static_cast<size_t>(X);
        const size_t C = static_cast<size_t>(FX0[I]);
        return FRow[C] * (1 - FWX[I]) + FRow[C + 1] * FWX[I];
    }

private:
    const cv::Mat& FGrid;
    int FScale;
    std::vector<int> FX0;
    std::vector<float> FWX;
    std::vector<cv::Vec3f> FRow;
};

// ---------------------------------------------------------------------------
// The ink

// Natural logarithms of the 256 byte values (0 taken as half a level).
const std::array<float, 256>& LogTable() {
    static const std::array<float, 256> Table = [] {
        std::array<float, 256> T{};
        for (int i = 0; i < 256; ++i) T[static_cast<size_t>(i)] = std::log(std::max(0.5f, float(i)));
        return T;
    }();
    return Table;
}

// The linear functional giving the amount of U in a vector that is U x a + grey x b (least
// squares over the three channels), U a unit vector not grey itself.
cv::Vec3f AmountOf(const cv::Vec3f& U) {
    const float G = 1.0f / std::sqrt(3.0f);
    const float UG = (U[0] + U[1] + U[2]) * G;
    const float Den = std::max(1e-4f, 1 - UG * UG);
    return (U - cv::Vec3f(G, G, G) * UG) / Den;
}

// Hue of the part of a darkness vector away from grey, in degrees 0..360.
float HueOf(const cv::Vec3f& D) {
    // Two axes of the plane across the grey axis.
    const float X = (2 * D[2] - D[1] - D[0]) / std::sqrt(6.0f);
    const float Y = (D[1] - D[0]) / std::sqrt(2.0f);
    float H = std::atan2(Y, X) * 57.29578f;
    return H < 0 ? H + 360 : H;
}

float ChromaOf(const cv::Vec3f& D) {
    const float M = (D[0] + D[1] + D[2]) / 3;
    return static_cast<float>(cv::norm(D - cv::Vec3f(M, M, M)));
}

// The ink's hue from a sample of the picture's pixels (flattened against the paper): the
// strongest peak of the hue histogram of colored, clearly non-paper pixels. Its direction in
// darkness (1 - reflectance) and in optical density (-log reflectance) come from the purest of
// those pixels (least grey mixed in: ink over text or dust is not pure ink).
TInkModel EstimateInk(const cv::Mat& Src, const TPaper& Paper) {
    const int64_t Pixels = int64_t{Src.cols} * Src.rows;
    const int Step = std::max(1, static_cast<int>(std::lround(std::sqrt(Pixels / 300000.0))));
    struct TSample {
        cv::Vec3f D, A;
        float Hue, Chroma, Norm;
    };
    std::vector<TSample> Samples;
    std::vector<float> PaperInk; // darkness of paper-like samples, for the noise
    std::vector<cv::Vec3f> PaperD;
    TGridRows Rows(Paper.Color, Paper.Scale, Src.cols);
    const auto& Ln = LogTable();
    for (int Y = Step / 2; Y < Src.rows; Y += Step) {
        Rows.SetRow(Y);
        const uint8_t* P = Src.ptr<uint8_t>(Y);
        for (int X = Step / 2; X < Src.cols; X += Step) {
            const cv::Vec3f Bg = Rows.At(X);
            const uint8_t* Q = P + 3 * X;
            cv::Vec3f D, A;
            float MinF = 2;
            for (int c = 0; c < 3; ++c) {
                const float F = Q[c] / Bg[c];
                D[c] = 1 - F;
                A[c] = std::log(Bg[c]) - Ln[Q[c]];
                MinF = std::min(MinF, F);
            }
            const float Norm = static_cast<float>(cv::norm(D));
            if (Norm < 0.06f) {
                if (PaperD.size() < 200000) PaperD.push_back(D);
                continue;
            }
            if (Norm < 0.12f || MinF < 0.03f) continue;
            const float Chroma = ChromaOf(D);
            if (Chroma < 0.06f) continue;
            Samples.push_back({D, A, HueOf(D), Chroma, Norm});
        }
    }
    constexpr int Bins = 90; // 4 degrees each
    std::array<double, Bins> Hist{};
    for (const TSample& S : Samples)
        Hist[static_cast<size_t>(std::min(Bins - 1, static_cast<int>(S.Hue / (360.0f / Bins))))] +=
            S.Chroma;
    int Peak = -1;
    double Best = 0;
    for (int i = 0; i < Bins; ++i) {
        double Sum = 0;
        for (int k = -3; k <= 3; ++k) Sum += Hist[static_cast<size_t>((i + k + Bins) % Bins)];
        if (Sum > Best) Best = Sum, Peak = i;
    }
    // At least a few dozen clearly colored pixels (in the sample) of one hue.
    const double SampleArea = double(Step) * Step;
    if (Peak < 0 || Best * SampleArea < 40 * 0.15) throw ENoSealInk(NoInkMessage);
    const float PeakHue = (Peak + 0.5f) * (360.0f / Bins);

    std::vector<const TSample*> Near;
    for (const TSample& S : Samples) {
        float Diff = std::abs(S.Hue - PeakHue);
        Diff = std::min(Diff, 360 - Diff);
        if (Diff <= 20) Near.push_back(&S);
    }
    if (Near.empty()) throw ENoSealInk(NoInkMessage);
    // Purity: the share of the darkness that is color. Ink mixed with paper (edges, faint
    // spots) keeps the ink's own; grey mixed in (text, dust) lowers it; noise scatters weak
    // pixels both ways. The ink's direction comes from the stronger half of the samples near
    // the typical purity.
    std::vector<float> Purity;
    for (const TSample* S : Near) Purity.push_back(S->Chroma / S->Norm);
    std::vector<float> Sorted = Purity;
    std::nth_element(Sorted.begin(), Sorted.begin() + static_cast<long>(Sorted.size() / 2),
                     Sorted.end());
    const float Typical = Sorted[Sorted.size() / 2];
    std::vector<float> Strong;
    for (size_t i = 0; i < Near.size(); ++i)
        if (std::abs(Purity[i] - Typical) <= 0.15f * Typical) Strong.push_back(Near[i]->Norm);
    if (Strong.empty()) throw ENoSealInk(NoInkMessage);
    std::nth_element(Strong.begin(), Strong.begin() + static_cast<long>(Strong.size() / 2),
                     Strong.end());
    const float StrongNorm = Strong[Strong.size() / 2];
    cv::Vec3f SumD(0, 0, 0), SumA(0, 0, 0);
    std::vector<float> Norms, NormsA;
    for (size_t i = 0; i < Near.size(); ++i) {
        if (std::abs(Purity[i] - Typical) > 0.15f * Typical || Near[i]->Norm < StrongNorm)
            continue;
        SumD += Near[i]->D / Near[i]->Norm;
        const float NA = static_cast<float>(cv::norm(Near[i]->A));
        if (NA > 0) SumA += Near[i]->A / NA;
        Norms.push_back(Near[i]->Norm);
        NormsA.push_back(NA);
    }
    if (std::getenv("CLEAN_PROBE"))
        std::fprintf(stderr, "samples %zu near %zu pure %zu peak %.0f typical %.3f\n", Samples.size(), Near.size(), Norms.size(), PeakHue, Typical);
    TInkModel Ink;
    Ink.U = SumD / static_cast<float>(cv::norm(SumD));
    Ink.UA = SumA / static_cast<float>(cv::norm(SumA));
    // Full strength: a high percentile of the pure samples (edges and faint spots lie below).
    auto Percentile = [](std::vector<float>& V, double Q) {
        const size_t K = std::min(V.size() - 1, static_cast<size_t>(V.size() * Q));
        std::nth_element(V.begin(), V.begin() + static_cast<long>(K), V.end());
        return V[K];
    };
    const float NormD = Percentile(Norms, 0.8), NormA = Percentile(NormsA, 0.8);
    Ink.WR = AmountOf(Ink.U);
    Ink.WA = AmountOf(Ink.UA);
    Ink.StrengthR = std::max(0.05f, NormD);
    Ink.StrengthA = std::max(0.05f, NormA);
    // The paper's noise in the ink amount.
    double Sum = 0, Sum2 = 0;
    for (const cv::Vec3f& D : PaperD) {
        const double V = D.dot(Ink.WR);
        Sum += V, Sum2 += V * V;
    }
    const double N = std::max<double>(1, static_cast<double>(PaperD.size()));
    const double Var = std::max(0.0, Sum2 / N - (Sum / N) * (Sum / N));
    Ink.NoiseR = static_cast<float>(std::sqrt(Var));
    return Ink;
}

// ---------------------------------------------------------------------------
// Ink maps

// Scale of the 8-bit ink maps: the ink's full strength is this value, leaving room above for
// darker spots.
constexpr float FullInk = 170.0f;

// The ink amount of every pixel as a share of the full strength, in reflectance (edges on
// paper mix linearly there) and in optical density (ink over printed text adds there); and the
// pixel's darkness in luminance, scaled as full ink's. The amounts tell ink from grey by its
// hue, which JPEG keeps at half resolution; luminance keeps the edges where they are.
void InkMaps(const cv::Mat& Src, const TPaper& Paper, const TInkModel& Ink, cv::Mat& InkR,
             cv::Mat& InkA, cv::Mat& DarkY) {
    InkR.create(Src.size(), CV_8U);
    InkA.create(Src.size(), CV_8U);
    DarkY.create(Src.size(), CV_8U);
    const cv::Vec3f WR = Ink.WR * (FullInk / Ink.StrengthR);
    const cv::Vec3f WA = Ink.WA * (FullInk / Ink.StrengthA);
    const cv::Vec3f Luma(0.114f, 0.587f, 0.299f);
    const cv::Vec3f WY = Luma * (FullInk / (Ink.StrengthR * Luma.dot(Ink.U)));
    const float WRSum = WR[0] + WR[1] + WR[2], WYSum = WY[0] + WY[1] + WY[2];
    cv::Mat InvBg, LogBg;
    cv::divide(1.0, Paper.Color, InvBg);
    cv::log(Paper.Color, LogBg);
    cv::parallel_for_(cv::Range(0, Src.rows), [&](const cv::Range& Range) {
        TGridRows Inv(InvBg, Paper.Scale, Src.cols), Log(LogBg, Paper.Scale, Src.cols);
        const auto& Ln = LogTable();
        for (int Y = Range.start; Y < Range.end; ++Y) {
            Inv.SetRow(Y);
            Log.SetRow(Y);
            const uint8_t* P = Src.ptr<uint8_t>(Y);
            uint8_t* R = InkR.ptr<uint8_t>(Y);
            uint8_t* A = InkA.ptr<uint8_t>(Y);
            uint8_t* D = DarkY.ptr<uint8_t>(Y);
            for (int X = 0; X < Src.cols; ++X, P += 3) {
                const cv::Vec3f IB = Inv.At(X), LB = Log.At(X);
                // Reflectance F = P / Bg, darkness 1 - F; amount = WR . darkness.
                const float F0 = P[0] * IB[0], F1 = P[1] * IB[1], F2 = P[2] * IB[2];
                const float AR = WRSum - (WR[0] * F0 + WR[1] * F1 + WR[2] * F2);
                const float DY = WYSum - (WY[0] * F0 + WY[1] * F1 + WY[2] * F2);
                const float AA = WA[0] * (LB[0] - Ln[P[0]]) + WA[1] * (LB[1] - Ln[P[1]]) +
                                 WA[2] * (LB[2] - Ln[P[2]]);
                R[X] = static_cast<uint8_t>(std::clamp(AR + 0.5f, 0.0f, 255.0f));
                A[X] = static_cast<uint8_t>(std::clamp(AA + 0.5f, 0.0f, 255.0f));
                D[X] = static_cast<uint8_t>(std::clamp(DY + 0.5f, 0.0f, 255.0f));
            }
        }
    });
}

// The ink's local full strength around each pixel: the strongest (lightly smoothed) ink
// amount within Reach pixels, never below Floor. An edge pixel is measured against the stroke
// it belongs to, so blotchy pads keep their edges where they are.
cv::Mat LocalStrength(const cv::Mat& Amount, int Reach, uint8_t Floor) {
    cv::Mat Smooth, Strength;
    cv::blur(Amount, Smooth, cv::Size(3, 3));
    cv::dilate(Smooth, Strength,
               cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * Reach + 1, 2 * Reach + 1)));
    cv::max(Strength, Floor, Strength);
    return Strength;
}

// ---------------------------------------------------------------------------
// Geometry and output

cv::Rect BoundingBox(const cv::Mat& Mask) {
    return cv::boundingRect(Mask);
}

} // namespace

const char* const clean::NoInkMessage = "no seal ink found in the picture";

TCleanResult CleanSeal(const uint8_t* BGR, int32_t Width, int32_t Height, size_t Stride,
                       const TCleanOptions& Options) {
    CheckCleanOptions(Options);
    if (Width <= 0 || Height <= 0 || !BGR)
        throw EInvalidGraphic(Format("Cannot clean a picture of %d x %d pixels", Width, Height));
    if (Stride < size_t(Width) * 3)
        throw EInvalidGraphic(Format("Rows of %d pixels need %d bytes, not %d", Width, Width * 3,
                                     static_cast<int>(Stride)));
    const cv::Mat Src(Height, Width, CV_8UC3, const_cast<uint8_t*>(BGR), Stride);

    const TPaper Paper = EstimatePaper(Src);
    const TInkModel Ink = EstimateInk(Src, Paper);

    cv::Mat InkR, InkA, DarkY;
    InkMaps(Src, Paper, Ink, InkR, InkA, DarkY);

    // Coverage against the local strength; a pixel is ink at half coverage (moved by the
    // tolerance). The floor keeps paper noise, and ink far fainter than the seal's, out.
    const float Threshold = (50 + Options.Tolerance) / 100.0f;
    const int Reach = 4;
    const float HueShare = 0.4f;
    const float NoiseFloor = 8 * Ink.NoiseR / Ink.StrengthR * FullInk;
    const auto FloorR = static_cast<uint8_t>(std::clamp(std::max(NoiseFloor, FullInk * 0.2f), 1.0f, 255.0f));
    const auto FloorA = static_cast<uint8_t>(FullInk * 0.4f);
    // The local strength is measured in luminance on pixels of the ink's hue (JPEG keeps hue
    // at half resolution, so thin strokes lose some of their amount but not their darkness).
    cv::Mat StrengthR;
    {
        cv::Mat InkY(Src.size(), CV_8U);
        const uint8_t Least = FloorR / 2;
        for (int Y = 0; Y < Src.rows; ++Y) {
            const uint8_t* R = InkR.ptr<uint8_t>(Y);
            const uint8_t* D = DarkY.ptr<uint8_t>(Y);
            uint8_t* O = InkY.ptr<uint8_t>(Y);
            for (int X = 0; X < Src.cols; ++X)
                O[X] = 2 * R[X] >= D[X] && R[X] >= Least ? D[X] : std::min(R[X], D[X]);
        }
        StrengthR = LocalStrength(InkY, Reach, FloorR);
    }
    cv::Mat StrengthA = LocalStrength(InkA, Reach, FloorA);

    cv::Mat Alpha(Src.size(), CV_8U), Shade(Src.size(), CV_8U);
    cv::parallel_for_(cv::Range(0, Src.rows), [&](const cv::Range& Range) {
        for (int Y = Range.start; Y < Range.end; ++Y) {
            const uint8_t* R = InkR.ptr<uint8_t>(Y);
            const uint8_t* A = InkA.ptr<uint8_t>(Y);
            const uint8_t* SR = StrengthR.ptr<uint8_t>(Y);
            const uint8_t* SA = StrengthA.ptr<uint8_t>(Y);
            const uint8_t* DY = DarkY.ptr<uint8_t>(Y);
            uint8_t* Out = Alpha.ptr<uint8_t>(Y);
            uint8_t* Sh = Shade.ptr<uint8_t>(Y);
            for (int X = 0; X < Src.cols; ++X) {
                // Of the ink's hue: the luminance tells the coverage. As dark as the ink but
                // not of its hue: ink over grey (text) shows in the density, or grey alone.
                const bool Hue = R[X] >= HueShare * SR[X] && 2 * R[X] >= DY[X];
                const bool OverGrey = 2 * R[X] < DY[X] && DY[X] >= SR[X];
                const float C = std::max(Hue ? DY[X] / float(SR[X]) : 0.0f,
                                         OverGrey ? A[X] / float(SA[X]) : 0.0f);
                const float Soft = 2 * (C - Threshold) + 0.5f;
                Out[X] = static_cast<uint8_t>(std::clamp(Soft * 255 + 0.5f, 0.0f, 255.0f));
                Sh[X] = std::max(R[X], SR[X]);
            }
        }
    });
    if (const char* Probe = std::getenv("CLEAN_PROBE")) {
        int PX = 0, PY0 = 0, PY1 = 0;
        std::sscanf(Probe, "%d,%d,%d", &PX, &PY0, &PY1);
        std::fprintf(stderr, "U=(%.3f %.3f %.3f) S=%.3f noise=%.4f\n", Ink.U[0], Ink.U[1], Ink.U[2], Ink.StrengthR, Ink.NoiseR);
        for (int Y = PY0; Y <= PY1; ++Y)
            std::fprintf(stderr, "y=%d bgr=%d,%d,%d R=%d A=%d DY=%d SR=%d SA=%d alpha=%d\n", Y,
                         Src.ptr<uint8_t>(Y)[PX * 3], Src.ptr<uint8_t>(Y)[PX * 3 + 1],
                         Src.ptr<uint8_t>(Y)[PX * 3 + 2], InkR.at<uint8_t>(Y, PX),
                         InkA.at<uint8_t>(Y, PX), DarkY.at<uint8_t>(Y, PX),
                         StrengthR.at<uint8_t>(Y, PX), StrengthA.at<uint8_t>(Y, PX),
                         Alpha.at<uint8_t>(Y, PX));
    }
    InkA.release();
    StrengthA.release();

    cv::Mat Mask;
    cv::threshold(Alpha, Mask, 127, 255, cv::THRESH_BINARY);

    if (cv::countNonZero(Mask) == 0) throw ENoSealInk(NoInkMessage);
    const cv::Rect Box = BoundingBox(Mask);
    cv::Mat MaskBox = Mask(Box);
    // The strokes' width: 2 x area / outline of each part of the ink, the median over the
    // parts (the ring is one part, a character several).
    double Stroke = 1;
    {
        cv::Mat Labels, Stats, Centroids, Eroded;
        const int N = cv::connectedComponentsWithStats(MaskBox, Labels, Stats, Centroids, 8, CV_32S);
        cv::erode(MaskBox, Eroded, cv::Mat());
        std::vector<int64_t> Outline(static_cast<size_t>(N), 0);
        for (int Y = 0; Y < MaskBox.rows; ++Y) {
            const int* L = Labels.ptr<int>(Y);
            const uint8_t* M = MaskBox.ptr<uint8_t>(Y);
            const uint8_t* E = Eroded.ptr<uint8_t>(Y);
            for (int X = 0; X < MaskBox.cols; ++X)
                if (M[X] && !E[X]) ++Outline[static_cast<size_t>(L[X])];
        }
        std::vector<double> Widths;
        for (int i = 1; i < N; ++i) {
            const int A = Stats.at<int>(i, cv::CC_STAT_AREA);
            if (A >= 12) Widths.push_back(2.0 * A / std::max<int64_t>(1, Outline[static_cast<size_t>(i)]));
        }
        if (!Widths.empty()) {
            std::nth_element(Widths.begin(), Widths.begin() + static_cast<long>(Widths.size() / 2),
                             Widths.end());
            Stroke = std::max(1.0, Widths[Widths.size() / 2]);
        }
        // Specks far smaller than the strokes go; so do broad patches at the picture's edge
        // (the table beside a photographed page), which no seal's stroke is.
        const int MinArea = std::max(3, static_cast<int>(Stroke * Stroke * 0.3));
        std::vector<uint8_t> Drop(static_cast<size_t>(N), 0);
        for (int i = 1; i < N; ++i) {
            const int A = Stats.at<int>(i, cv::CC_STAT_AREA);
            const int L = Stats.at<int>(i, cv::CC_STAT_LEFT) + Box.x;
            const int T = Stats.at<int>(i, cv::CC_STAT_TOP) + Box.y;
            const bool AtEdge = L == 0 || T == 0 ||
                                L + Stats.at<int>(i, cv::CC_STAT_WIDTH) == Src.cols ||
                                T + Stats.at<int>(i, cv::CC_STAT_HEIGHT) == Src.rows;
            const double Width = 2.0 * A / std::max<int64_t>(1, Outline[static_cast<size_t>(i)]);
            Drop[static_cast<size_t>(i)] = A < MinArea || (AtEdge && Width > 4 * Stroke);
        }
        for (int Y = 0; Y < MaskBox.rows; ++Y) {
            const int* L = Labels.ptr<int>(Y);
            uint8_t* M = MaskBox.ptr<uint8_t>(Y);
            for (int X = 0; X < MaskBox.cols; ++X)
                if (Drop[static_cast<size_t>(L[X])]) M[X] = 0;
        }
    }
    // Ink over printed text: dark pixels the seal's strokes close over.
    cv::Mat Added = cv::Mat::zeros(Src.size(), CV_8U);
    {
        const int R = std::clamp(static_cast<int>(std::lround(Stroke * 0.6)), 2, 12);
        cv::Mat Closed;
        cv::morphologyEx(Mask, Closed, cv::MORPH_CLOSE,
                         cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * R + 1, 2 * R + 1)));
        TGridRows Rows(Paper.Color, Paper.Scale, Src.cols);
        for (int Y = 0; Y < Src.rows; ++Y) {
            const uint8_t* C = Closed.ptr<uint8_t>(Y);
            const uint8_t* M = Mask.ptr<uint8_t>(Y);
            bool RowSet = false;
            for (int X = 0; X < Src.cols; ++X) {
                if (!C[X] || M[X]) continue;
                if (!RowSet) Rows.SetRow(Y), RowSet = true;
                const cv::Vec3f Bg = Rows.At(X);
                const uint8_t* P = Src.ptr<uint8_t>(Y) + 3 * X;
                const float Mean = (P[0] / Bg[0] + P[1] / Bg[1] + P[2] / Bg[2]) / 3;
                if (Mean < 0.55f) Added.at<uint8_t>(Y, X) = 255;
            }
        }
        cv::bitwise_or(Mask, Added, Mask);
    }
    // Pinholes: small holes inside the ink are filled.
    {
        cv::Mat Holes, Labels, Stats, Centroids;
        cv::bitwise_not(Mask(Box), Holes);
        const int N = cv::connectedComponentsWithStats(Holes, Labels, Stats, Centroids, 4, CV_32S);
        const int MaxArea = std::max(2, static_cast<int>(Stroke * Stroke * 0.1));
        std::vector<uint8_t> Fill(static_cast<size_t>(N), 0);
        for (int i = 1; i < N; ++i) {
            const int L = Stats.at<int>(i, cv::CC_STAT_LEFT), T = Stats.at<int>(i, cv::CC_STAT_TOP);
            const int W = Stats.at<int>(i, cv::CC_STAT_WIDTH), H = Stats.at<int>(i, cv::CC_STAT_HEIGHT);
            const bool Inside = L > 0 && T > 0 && L + W < Holes.cols && T + H < Holes.rows;
            Fill[static_cast<size_t>(i)] = Inside && Stats.at<int>(i, cv::CC_STAT_AREA) <= MaxArea;
        }
        cv::Mat MaskBox2 = Mask(Box), AddedBox = Added(Box);
        for (int Y = 0; Y < Holes.rows; ++Y) {
            const int* L = Labels.ptr<int>(Y);
            uint8_t* M = MaskBox2.ptr<uint8_t>(Y);
            uint8_t* A = AddedBox.ptr<uint8_t>(Y);
            for (int X = 0; X < Holes.cols; ++X)
                if (Fill[static_cast<size_t>(L[X])]) M[X] = 255, A[X] = 255;
        }
    }

    // Final alpha: the soft coverage on the mask and one pixel around it, nothing elsewhere;
    // added pixels are fully ink, of the local strength.
    cv::Mat Ring;
    cv::dilate(Mask, Ring, cv::Mat());
    int64_t InkPixels = 0;
    for (int Y = 0; Y < Src.rows; ++Y) {
        uint8_t* A = Alpha.ptr<uint8_t>(Y);
        uint8_t* Sh = Shade.ptr<uint8_t>(Y);
        const uint8_t* M = Mask.ptr<uint8_t>(Y);
        const uint8_t* G = Ring.ptr<uint8_t>(Y);
        const uint8_t* Ad = Added.ptr<uint8_t>(Y);
        const uint8_t* SR = StrengthR.ptr<uint8_t>(Y);
        for (int X = 0; X < Src.cols; ++X) {
            if (Ad[X]) {
                A[X] = 255;
                Sh[X] = SR[X];
            } else if (M[X]) {
                A[X] = std::max<uint8_t>(A[X], 128);
            } else if (G[X]) {
                A[X] = std::min<uint8_t>(A[X], 127);
            } else {
                A[X] = 0;
            }
            InkPixels += A[X] >= 128;
        }
    }
    if (InkPixels == 0) throw ENoSealInk(NoInkMessage);
    Mask.release(), Ring.release(), Added.release(), StrengthR.release(), InkR.release();

    return MakeResult(Alpha, Shade, Ink, FullInk, InkPixels, Options);
}

} // namespace mv
