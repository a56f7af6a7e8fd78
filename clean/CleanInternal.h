// The clean-up's parts shared between its files (not for callers: OpenCV types inside).
#pragma once

#include "clean/SealClean.h"

#include <opencv2/core.hpp>

#include <cstdint>

namespace mv::clean {

extern const char* const NoInkMessage;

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

// Raises EConvertError naming the first option out of range.
void CheckCleanOptions(const TCleanOptions& Options);

// The result from the full-size maps: Alpha (coverage, 0..255) and Shade (the ink's amount at
// each pixel, FullInk being the ink's full strength); crops, scales and colors them.
TCleanResult MakeResult(const cv::Mat& Alpha, const cv::Mat& Shade, const TInkModel& Ink,
                        float FullInk, int64_t InkPixels, const TCleanOptions& Options);

} // namespace mv::clean
