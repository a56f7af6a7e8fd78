/*
 * Checks each frame's pixels against the settable size limits.
 */
#include "gif/codec/GIFLimits.h"

#include "gif/codec/GIFError.h"

namespace mv {

void CheckFramePixels(int64_t Width, int64_t Height, int64_t& LoadedSoFar) {
    const int64_t Pixels = (Width > 0 && Height > 0) ? Width * Height : 0;
    if (Pixels > GIFSizeLimits.MaxFramePixels ||
        LoadedSoFar + Pixels > GIFSizeLimits.MaxLoadPixelBytes)
        RaiseGIFError(gifmsg::ImageTooLarge);
    // Only reached when both limits pass, so a refused frame leaves LoadedSoFar unchanged.
    LoadedSoFar += Pixels;
}

} // namespace mv
