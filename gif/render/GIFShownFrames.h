// The pictures an animation shows, frame by frame, as RGBA: the painter plays the image on an
// off-screen bitmap (disposal, transparency, the backdrop, loop points), without waiting out
// the delays, and each picture is taken as the frame is shown.
#pragma once

#include "gif/GIFImage.h"
#include "gif/codec/GIFLimits.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace mv {

// One picture of the logical screen, right after a frame was shown.
struct TShownFrame {
    int Pass = 1;       // passes over the frames count from 1
    int FrameIndex = 0; // the frame just shown
    int32_t Delay = 0;  // hundredths of a second until the next frame, as the painter plays
    int32_t Width = 0;  // the logical screen
    int32_t Height = 0;
    // Width x Height pixels of red, green, blue, alpha, rows from the top. Alpha is 0 (and the
    // color black) where the screen shows what lay under the image, 255 elsewhere.
    std::vector<uint8_t> RGBA;
    // Only when asked for: the screen the next frame will be drawn over (this frame's disposal
    // done), in the same form.
    std::vector<uint8_t> NextRGBA;
};

// How many passes over the frames the painter plays (with its default options): the loop
// count of the first looping extension in the first pass, 0 meaning without end; 1 without
// such an extension.
int GIFPassCount(const TGIFImage& Image);

// The largest logical screen whose pictures are taken: the screen limit (GIFLimits.h).
inline constexpr int64_t MaxShownScreenPixels = MaxScreenPixels;

// Plays Image as the painter shows it, for at most MaxPasses passes (fewer when the image
// plays fewer), and hands each picture to Visit, which answers whether to go on. Runs on the
// calling thread; the painter's clock is replaced for the run (no other painter may play
// meanwhile). A painter's failure passes on. EInvalidGraphic for a screen of no pixels or of
// more than MaxShownScreenPixels.
// With WithNext, each frame's NextRGBA is filled as well.
void PlayShownFrames(TGIFImage& Image, int MaxPasses,
                     const std::function<bool(const TShownFrame&)>& Visit, bool WithNext = false);

} // namespace mv
