// The paper under the seal: a smooth estimate of its color, so lighting gradients, the shadows
// of a phone photo and tinted paper all divide out.
#include "clean/CleanInternal.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace mv::clean {

namespace {

// The estimate is made on a copy reduced to about this many cells on its long side: cheap, and
// lighting varies slowly against that.
constexpr int PaperGridSide = 200;

// Gaussian blur of a grid, the wide ones on a grid reduced 4 times (cheap, and as smooth).
void SmoothGrid(const cv::Mat& In, cv::Mat& Out, double Sigma) {
    if (Sigma <= 3 || std::min(In.cols, In.rows) < 16) {
        cv::GaussianBlur(In, Out, cv::Size(0, 0), Sigma, Sigma, cv::BORDER_REFLECT);
        return;
    }
    cv::Mat Small, Blurred;
    cv::resize(In, Small, cv::Size((In.cols + 3) / 4, (In.rows + 3) / 4), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(Small, Blurred, cv::Size(0, 0), Sigma / 4, Sigma / 4, cv::BORDER_REFLECT);
    cv::resize(Blurred, Out, In.size(), 0, 0, cv::INTER_LINEAR);
}

} // namespace

// Normalized convolution of the picture with the paper pixels as weights, the weights found
// again from each estimate: a cell clearly darker than the estimate in any channel is not
// paper. A four times wider blur fills regions without paper (a large solid seal) from their
// surroundings.
TPaper EstimatePaper(const cv::Mat& Src) {
    TPaper Paper;
    const int Long = std::max(Src.cols, Src.rows);
    Paper.Scale =
        std::clamp((Long + PaperGridSide - 1) / PaperGridSide, 1, std::min(Src.cols, Src.rows));
    const int S = Paper.Scale;
    const int GW = Src.cols / S, GH = Src.rows / S;
    // Each cell's mean color over a lattice of its pixels (every Step-th row and column: a
    // cell of 20 x 20 pixels is read at 16 of them, plenty for a mean), whole cells only.
    const int Step = std::max(1, S / 4);
    const int PerCell = ((S + Step - 1) / Step) * ((S + Step - 1) / Step);
    Paper.Small = cv::Mat::zeros(GH, GW, CV_32FC3);
    cv::parallel_for_(cv::Range(0, GH), [&](const cv::Range& Rows) {
        std::vector<int> Sum(static_cast<size_t>(GW) * 3);
        for (int GY = Rows.start; GY < Rows.end; ++GY) {
            std::fill(Sum.begin(), Sum.end(), 0);
            for (int Y = GY * S; Y < (GY + 1) * S; Y += Step) {
                const uint8_t* P = Src.ptr<uint8_t>(Y);
                for (int GX = 0; GX < GW; ++GX) {
                    int* C = &Sum[static_cast<size_t>(GX) * 3];
                    for (int X = GX * S; X < (GX + 1) * S; X += Step) {
                        const uint8_t* Q = P + size_t(X) * 3;
                        C[0] += Q[0], C[1] += Q[1], C[2] += Q[2];
                    }
                }
            }
            auto* Out = Paper.Small.ptr<cv::Vec3f>(GY);
            for (int GX = 0; GX < GW; ++GX) {
                const int* C = &Sum[static_cast<size_t>(GX) * 3];
                Out[GX] = cv::Vec3f(float(C[0]), float(C[1]), float(C[2])) / float(PerCell);
            }
        }
    });
    const cv::Mat& Small = Paper.Small;

    const double Sigma = std::max(2.0, 0.03 * std::hypot(GW, GH));
    cv::Mat Weight(GH, GW, CV_32F, cv::Scalar(1.0f)), W3, Weighted, Num1, Num2, Den1, Den2;
    cv::Mat Bg(GH, GW, CV_32FC3);
    for (int Pass = 0; Pass < 4; ++Pass) {
        cv::merge(std::vector<cv::Mat>{Weight, Weight, Weight}, W3);
        Weighted = Small.mul(W3);
        SmoothGrid(Weighted, Num1, Sigma);
        SmoothGrid(Weight, Den1, Sigma);
        SmoothGrid(Weighted, Num2, Sigma * 4);
        SmoothGrid(Weight, Den2, Sigma * 4);
        constexpr float Fill = 0.02f; // how much the wide blur counts where there is paper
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
        // The tolerance narrows as the estimate sheds the ink's and the text's darkening.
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
    // Off the page: broad, even regions far darker than the paper that reach the picture's
    // edge (the table beside a photographed page; printed text darkens its cells far less, a
    // seal's strokes alternate with paper). Broad: left after shrinking by a cell all round,
    // then grown back with a cell to spare.
    {
        cv::Mat Luma, PaperLuma, NotPaper, Broad, Labels;
        cv::transform(Small, Luma, cv::Matx13f(0.114f, 0.587f, 0.299f));
        cv::transform(Bg, PaperLuma, cv::Matx13f(0.114f, 0.587f, 0.299f));
        std::vector<float> Levels;
        for (int Y = 0; Y < GH; ++Y)
            for (int X = 0; X < GW; ++X)
                if (Weight.at<float>(Y, X) > 0) Levels.push_back(PaperLuma.at<float>(Y, X));
        float Level = 255;
        if (!Levels.empty()) {
            std::nth_element(Levels.begin(), Levels.begin() + static_cast<long>(Levels.size() / 2),
                             Levels.end());
            Level = Levels[Levels.size() / 2];
        }
        // Uniform over 3 x 3 cells, unlike ink strokes, which alternate with paper.
        cv::Mat Mean, MeanSq, Var;
        cv::blur(Luma, Mean, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        cv::blur(Luma.mul(Luma), MeanSq, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        Var = MeanSq - Mean.mul(Mean);
        const float MaxVar = (0.04f * Level) * (0.04f * Level);
        NotPaper = cv::Mat::zeros(GH, GW, CV_8U);
        for (int Y = 0; Y < GH; ++Y)
            for (int X = 0; X < GW; ++X)
                if (Luma.at<float>(Y, X) < 0.6f * Level && Var.at<float>(Y, X) < MaxVar)
                    NotPaper.at<uint8_t>(Y, X) = 255;
        cv::erode(NotPaper, Broad, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        const int N = cv::connectedComponents(Broad, Labels, 8, CV_32S);
        std::vector<uint8_t> AtEdge(static_cast<size_t>(N), 0);
        for (int Y = 0; Y < GH; ++Y)
            for (int X = 0; X < GW; ++X)
                if (Y == 0 || X == 0 || Y == GH - 1 || X == GW - 1)
                    AtEdge[static_cast<size_t>(Labels.at<int>(Y, X))] = 1;
        AtEdge[0] = 0;
        Paper.OffPage = cv::Mat::zeros(GH, GW, CV_8U);
        for (int Y = 0; Y < GH; ++Y)
            for (int X = 0; X < GW; ++X)
                if (AtEdge[static_cast<size_t>(Labels.at<int>(Y, X))])
                    Paper.OffPage.at<uint8_t>(Y, X) = 255;
        cv::dilate(Paper.OffPage, Paper.OffPage, cv::Mat(), cv::Point(-1, -1), 2);
        cv::bitwise_and(Paper.OffPage, NotPaper, Broad);
        cv::dilate(Broad, Paper.OffPage, cv::Mat());
    }
    // Never darker than a very dark paper (a black picture is not paper to divide by).
    cv::max(Bg, cv::Scalar(24, 24, 24), Bg);
    Paper.Color = Bg;
    return Paper;
}

void KeepInkOnPage(TPaper& Paper, const TInkModel& Ink) {
    if (cv::countNonZero(Paper.OffPage) == 0) return;
    cv::Mat Labels;
    const int N = cv::connectedComponents(Paper.OffPage, Labels, 8, CV_32S);
    // Per region: the amount of the ink's hue and the darkness of its cells against the paper
    // (as InkRegion measures them). Ink darkens by its own amount (mixed with paper at the
    // edges, still about as much); the table beside a page is far darker than any hue of it.
    std::vector<double> Amount(static_cast<size_t>(N), 0), Dark(static_cast<size_t>(N), 0);
    const cv::Vec3f Luma(0.114f, 0.587f, 0.299f);
    for (int Y = 0; Y < Labels.rows; ++Y) {
        const int* L = Labels.ptr<int>(Y);
        const auto* P = Paper.Small.ptr<cv::Vec3f>(Y);
        const auto* B = Paper.Color.ptr<cv::Vec3f>(Y);
        for (int X = 0; X < Labels.cols; ++X) {
            if (L[X] == 0) continue;
            cv::Vec3f D;
            for (int c = 0; c < 3; ++c) D[c] = 1 - P[X][c] / B[X][c];
            Amount[static_cast<size_t>(L[X])] += D.dot(Ink.WR) / Ink.StrengthR;
            Dark[static_cast<size_t>(L[X])] += D.dot(Luma) / (Luma.dot(Ink.U) * Ink.StrengthR);
        }
    }
    for (int Y = 0; Y < Labels.rows; ++Y) {
        const int* L = Labels.ptr<int>(Y);
        uint8_t* Off = Paper.OffPage.ptr<uint8_t>(Y);
        for (int X = 0; X < Labels.cols; ++X) {
            const auto K = static_cast<size_t>(L[X]);
            if (K != 0 && 4 * Amount[K] >= 3 * Dark[K] && Amount[K] > 0) Off[X] = 0;
        }
    }
}

TGridRows::TGridRows(const cv::Mat& Grid, int Scale, int Width) : FGrid(Grid), FScale(Scale) {
    FX0.resize(static_cast<size_t>(Width));
    FWX.resize(static_cast<size_t>(Width));
    for (int X = 0; X < Width; ++X) {
        const float GX =
            std::clamp((X + 0.5f) / Scale - 0.5f, 0.0f, static_cast<float>(Grid.cols - 1));
        const int X0 = std::min(static_cast<int>(GX), Grid.cols - 1);
        FX0[static_cast<size_t>(X)] = X0;
        FWX[static_cast<size_t>(X)] = GX - static_cast<float>(X0);
    }
    FRow.resize(static_cast<size_t>(Grid.cols) + 1);
}

void TGridRows::SetRow(int Y) {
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

} // namespace mv::clean
