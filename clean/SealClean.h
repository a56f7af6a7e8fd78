// Seal clean-up: from a scan or photo of a stamped seal, only the ink — in its own shades or
// one color — on a transparent background, optionally cropped to the seal and scaled to a
// size. The result is a straight RGBA picture (alpha = how much of the pixel the ink covers),
// which becomes a one-frame GIF with a transparent index or a PNG with real alpha.
//
// How the ink is found: the paper's color is estimated locally (a smooth surface, so lighting
// gradients, shadows and tinted paper all count as paper) and the picture divided by it; the
// ink's hue is estimated from the picture (red, purple, blue alike); every pixel is split into
// an amount of that ink and an amount of grey (printed text, dust), and its ink coverage taken
// against the ink's local strength. Pixels where the ink lies over black text are recovered
// from the seal's strokes around them. Specks far smaller than the strokes go, pinholes in the
// strokes are filled, edges keep a soft coverage.
#pragma once

#include "platform/core/Classes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mv {

class TGIFImage;

// No ink at all in the picture: nothing is written rather than an empty picture.
MV_EXCEPTION_CLASS(ENoSealInk, EConvertError);

struct TCleanColor {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;
    friend bool operator==(const TCleanColor&, const TCleanColor&) = default;
};

// The color names ParseCleanColor accepts, for messages and help texts.
extern const char* const CleanColorNames; // "red, vermilion, crimson, ..."

// A color given by name ("red", "blue", ... as in CleanColorNames, any letter case) or as
// "#RRGGBB" (hexadecimal). Anything else raises EConvertError naming what is accepted.
TCleanColor ParseCleanColor(const std::string& Text);

enum class TInkMode : uint8_t {
    Auto, // each ink pixel keeps its own shade of the ink
    Color // every ink pixel is painted in TCleanOptions::InkColor
};

struct TCleanOptions {
    // Moves the automatic threshold, in percentage points of ink coverage: a pixel counts as
    // ink when the ink covers at least 50 + Tolerance percent of it. -45..45; positive keeps
    // less (thinner strokes, more paper), negative keeps more (fuller strokes, fainter ink).
    int Tolerance = 0;
    TInkMode InkMode = TInkMode::Auto;
    TCleanColor InkColor{0xE6, 0x00, 0x12};
    // What semi-covered edge pixels are blended onto in a GIF (which has no partial
    // transparency); a PNG keeps real alpha and ignores it.
    TCleanColor Matte{255, 255, 255};
    // Crop to the ink's bounding box with this margin (in pixels of the result) around it;
    // -1 keeps the whole picture. The margin is transparent, also beyond the picture's edge.
    int CropMargin = -1;
    // The width of the seal in the result, in pixels: the ink's box when cropping, the whole
    // picture when not (the height follows). 0: see SizeMM, then the resize rule.
    int32_t Width = 0;
    // The same as a size in millimetres at a resolution: Width = round(SizeMM / 25.4 * Dpi)
    // (42 mm at 300 dpi gives 496 pixels). Used when Width is 0 and both are above 0.
    double SizeMM = 0;
    int32_t Dpi = 0;
    // The caller's resize rule for when no width is asked: a seal of ResizeThreshold pixels or
    // more on a side is scaled to ResizeWidth pixels wide. 0 keeps the size.
    int32_t ResizeThreshold = 0;
    int32_t ResizeWidth = 0;
};

// The limits of the options, checked by CleanSeal (EConvertError naming the option).
constexpr int MaxCleanTolerance = 45;
constexpr int MaxCleanMargin = 10000;
constexpr int32_t MaxCleanWidth = 65535; // a GIF frame's side

struct TCleanBox {
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
};

struct TCleanResult {
    int32_t Width = 0;
    int32_t Height = 0;
    // Width x Height pixels of red, green, blue, alpha (straight), rows from the top without
    // gaps. Fully transparent pixels carry the ink's color.
    std::vector<uint8_t> RGBA;
    // The full-strength ink as it shows on white paper (estimated from the picture), or the
    // one color asked for.
    TCleanColor InkColor;
    // Every pixel has InkColor (TInkMode::Color): the GIF then has that one opaque color.
    bool OneColor = false;
    // Pixels of the source picture taken as ink (covered at least half).
    int64_t InkPixels = 0;
    // The ink's bounding box in the source picture.
    TCleanBox InkBox;
    // The part of the source picture the result shows, before scaling (with a crop margin it
    // may reach beyond the picture).
    TCleanBox Crop;
};

// Cleans a picture of Width x Height pixels given as rows of blue, green, red bytes from the
// top, Stride bytes apart. Raises ENoSealInk when no ink is found, EInvalidGraphic for an
// empty picture and EConvertError for options out of range.
TCleanResult CleanSeal(const uint8_t* BGR, int32_t Width, int32_t Height, size_t Stride,
                       const TCleanOptions& Options);

// How many threads one clean-up may use (OpenCV's pool, shared by the process): 0 for as many
// as there are cores, 1 for none beside the caller's. A caller that already runs several
// clean-ups at once may want 1.
void SetCleanThreads(int Count);

// Fills GIF (emptied first) with one frame of the result: a transparent entry first, which
// every pixel covered less than half takes (a graphic control extension marks it), then a
// small table of the ink's shades blended onto Matte (for a result in one color, that color
// alone).
void AssignCleanGIF(TGIFImage& GIF, const TCleanResult& Result, TCleanColor Matte);

// The result as PNG bytes with real alpha.
std::vector<uint8_t> EncodeCleanPNG(const TCleanResult& Result);

} // namespace mv
