// The ink: its hue, estimated from the picture (red, purple and blue pads alike), and the
// linear functionals that split a pixel into that ink and grey.
#include "clean/CleanInternal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mv::clean {

// Natural logarithms of the 256 byte values (0 taken as half a level).
const std::array<float, 256>& LogTable() {
    static const std::array<float, 256> Table = [] {
        std::array<float, 256> T{};
        for (int i = 0; i < 256; ++i)
            T[static_cast<size_t>(i)] = std::log(std::max(0.5f, float(i)));
        return T;
    }();
    return Table;
}

namespace {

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

} // namespace

// The ink's hue from a sample of the picture's pixels (flattened against the paper): the
// strongest peak of the hue histogram of colored, clearly non-paper pixels. Its direction in
// darkness (1 - reflectance) and in optical density (-log reflectance) come from the purest of
// those pixels (least grey mixed in: ink over text or dust is not pure ink).
TInkModel EstimateInk(const cv::Mat& Src, const TPaper& Paper) {
    const int64_t Pixels = int64_t{Src.cols} * Src.rows;
    const int Step = std::max(1, static_cast<int>(std::lround(std::sqrt(Pixels / 80000.0))));
    struct TSample {
        cv::Vec3f D, A;
        float Hue, Chroma, Norm;
    };
    // Pixels with a channel near black are kept apart: their density is clipped, so they are
    // used only when the ink shows nowhere else (a seal drawn in a pure color, say).
    std::vector<TSample> Samples, Clipped;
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
            if (Norm < 0.12f) continue;
            const float Chroma = ChromaOf(D);
            if (Chroma < 0.06f) continue;
            (MinF < 0.03f ? Clipped : Samples).push_back({D, A, HueOf(D), Chroma, Norm});
        }
    }
    constexpr int Bins = 90; // 4 degrees each
    int Peak = -1;
    double Best = 0;
    auto FindPeak = [&] {
        std::array<double, Bins> Hist{};
        for (const TSample& S : Samples)
            Hist[static_cast<size_t>(
                std::min(Bins - 1, static_cast<int>(S.Hue / (360.0f / Bins))))] += S.Chroma;
        Peak = -1, Best = 0;
        for (int i = 0; i < Bins; ++i) {
            double Sum = 0;
            for (int k = -3; k <= 3; ++k) Sum += Hist[static_cast<size_t>((i + k + Bins) % Bins)];
            if (Sum > Best) Best = Sum, Peak = i;
        }
    };
    // At least a few dozen clearly colored pixels (in the sample) of one hue.
    const double SampleArea = double(Step) * Step;
    const double Enough = 40 * 0.15;
    FindPeak();
    if ((Peak < 0 || Best * SampleArea < Enough) && !Clipped.empty()) {
        Samples.insert(Samples.end(), Clipped.begin(), Clipped.end());
        FindPeak();
    }
    if (Peak < 0 || Best * SampleArea < Enough) throw ENoSealInk(NoInkMessage);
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
        if (std::abs(Purity[i] - Typical) > 0.15f * Typical || Near[i]->Norm < StrongNorm) continue;
        SumD += Near[i]->D / Near[i]->Norm;
        const float NA = static_cast<float>(cv::norm(Near[i]->A));
        if (NA > 0) SumA += Near[i]->A / NA;
        Norms.push_back(Near[i]->Norm);
        NormsA.push_back(NA);
    }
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

} // namespace mv::clean
