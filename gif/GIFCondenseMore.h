// Optimization beyond Condense ("optimize --level 2"). Condense compares a frame with the frame
// before it; here each frame is compared with the whole screen it is drawn over, as the
// painter composes it (on every pass): a pixel that the screen already shows, in the same
// color, may be transparent, and one that is transparent may show that color. Each frame is
// cropped to the pixels that must be drawn, the choice between transparent and opaque is made
// so that the LZW strings run longer, and the result is kept only when it encodes smaller.
// Color map entries of equal colors become one. Every shown picture stays as it was.
#pragma once

#include "gif/GIFImage.h"

namespace mv {

// Condense with Options, then the above (with coMaskRepeats and coTrimBorders), then Condense
// once more for what may now go (emptied frames, unused entries). Progress: each run of
// Condense reports on its own.
void CondenseMore(TGIFImage& Image, TCondenseOptions Options);

// The LZW choice for a frame of Width x Height (Interlaced: as written): where Free is set, a
// pixel may take either its value in Pixels or the one in Other; the values chosen are
// written into Pixels, so that the strings of the plain LZW coder (code size giving
// ClearValue) run long.
void ChooseForLZW(uint8_t* Pixels, const uint8_t* Other, const uint8_t* Free, int32_t Width,
                  int32_t Height, bool Interlaced, int32_t ClearValue);

} // namespace mv
