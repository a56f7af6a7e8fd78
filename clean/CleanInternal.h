// The clean-up's parts shared between its files (not for callers: OpenCV types inside).
#pragma once

#include "clean/SealClean.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace mv::clean {

extern const char* const NoInkMessage;

// The paper's color on a coarse grid: Scale source pixels per cell, cell (i, j) standing for
// the source pixels around ((i + 0.5) Scale, (j + 0.5) Scale). Blue, green, red, 0..255 as in
// the picture, CV_32FC3; Small is the picture reduced to the same grid.
struct TPaper {
    int Scale = 1;
    cv::Mat Color;
    cv::Mat Small;
    cv::Mat OffPage; // CV_8U, 255 for cells off the page (no ink is looked for there)
};

// A smooth estimate of the paper's color (PaperModel.cpp).
TPaper EstimatePaper(const cv::Mat& Src);

// Bilinear lookup in a CV_32FC3 grid made like TPaper::Color: the columns' cells and weights
// once, then each grid row blended for a source row.
class TGridRows {
public:
    TGridRows(const cv::Mat& Grid, int Scale, int Width);
    // The grid blended for source row Y; then At(X) gives the value at column X.
    void SetRow(int Y);
    cv::Vec3f At(int X) const {
        const size_t I = static_cast<size_t>(X);
        const size_t C = static_cast<size_t>(FX0[I]);
        return FRow[C] * (1 - FWX[I]) + FRow[C + 1] * FWX[I];
    }
    // The blended grid row (one entry per cell, and the last repeated).
    const cv::Vec3f* Row() const { return FRow.data(); }

private:
    const cv::Mat& FGrid;
    int FScale;
    std::vector<int> FX0;
    std::vector<float> FWX;
    std::vector<cv::Vec3f> FRow;
};

// The ink as estimated from the picture. Vectors are blue, green, red.
struct TInkModel {
    cv::Vec3f U;  // darkness (1 - reflectance against the paper) of the ink, unit length
    cv::Vec3f UA; // optical density (-log reflectance) of the ink, unit length
    // Linear functionals giving a pixel's amount of ink from its darkness and its density: the
    // part along U (UA) of a least-squares split into ink and grey.
    cv::Vec3f WR, WA;
    float StrengthR = 1; // amount of full-strength ink along U
    float StrengthA = 1; // the same along UA
    float NoiseR = 0;    // the paper's noise in the amount along U
};

// Natural logarithms of the 256 byte values (0 taken as half a level).
const std::array<float, 256>& LogTable();

// The ink's hue and strength from a sample of the picture (InkModel.cpp); ENoSealInk when no
// color stands out of the paper.
TInkModel EstimateInk(const cv::Mat& Src, const TPaper& Paper);

// Takes back from TPaper::OffPage the regions of the ink's own hue: a seal cropped tightly
// enough that its broad strokes reach the picture's edge is ink, not the table beside a page.
void KeepInkOnPage(TPaper& Paper, const TInkModel& Ink);

// Raises EConvertError naming the first option out of range.
void CheckCleanOptions(const TCleanOptions& Options);

// The result from the maps of the region at Origin of a picture of size Full: Alpha (coverage,
// 0..255; nothing outside the region) and Shade (the ink's strength at each pixel, FullInk
// being full strength, overwritten). Crops, scales and colors them.
TCleanResult MakeResult(const cv::Mat& Alpha, cv::Mat& Shade, cv::Point Origin, cv::Size Full,
                        const TInkModel& Ink, float FullInk, int64_t InkPixels,
                        const TCleanOptions& Options);

} // namespace mv::clean
