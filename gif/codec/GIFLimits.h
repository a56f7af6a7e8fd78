// The limits of the codec and of the GIF reader, in one place, each with its reason. The frame
// loading checks the pixel limits once per frame (CheckFramePixels) before it allocates the
// frame's buffer; the codec checks its own at the start of each frame's data.
#pragma once

#include <cstdint>

namespace mv {

// LZW codes of GIF image data are at most 12 bits wide, so the string tables of the decoder and
// the encoders have 4096 entries.
inline constexpr int32_t MaxLZWCodeBits = 12;
inline constexpr int32_t LZWTableSize = 1 << MaxLZWCodeBits;
// The clear code is 1 shl (minimum code size) and must itself be a code below 4096 with room
// for the end code: a minimum code size above 11 cannot be decoded (or encoded) and is refused.
inline constexpr int32_t MaxLZWMinCodeSize = 11;
// The decoder's table walk puts a string's pixels on a stack of this many. A well-formed table
// holds no string longer than 4096 - 2 pixels; a longer one can only come from entries that
// refer to each other in a loop, which is refused as "Circular decoder table entry".
inline constexpr int32_t LZWPixelStackSize = 8192;
// A frame's width and height are 16-bit fields: a picture with a longer side cannot be a frame
// (truncating it would import a different picture).
inline constexpr int32_t MaxFrameSide = 65535;
// A data sub-block carries at most 255 bytes: its length is one byte, and 0 is the terminator.
inline constexpr int32_t MaxSubBlockLength = 255;
// The most pixels one byte of image data can give: a code of 12 bits stands for at most
// 4096 - 2 pixels, so no well-formed stream passes 2731 pixels a byte; 4096 leaves room. Pixels
// beyond DataBytes x MaxLZWPixelsPerByte cannot come from the data: the frame is cut short.
inline constexpr int64_t MaxLZWPixelsPerByte = 4096;

// Settable limits against decompression bombs: a few bytes of file can declare a 65535 x 65535
// frame (4 GiB). Tests and embedders may lower or raise them; the reader reads them at each
// check.
struct TGIFSizeLimits {
    // Largest frame: 2^28 pixels (16384 x 16384), one byte each, far beyond any seal scan.
    int64_t MaxFramePixels = int64_t{1} << 28;
    // All frames of one load together: 2^30 pixel bytes (1 GiB), so a long animation of large
    // frames cannot exhaust memory either.
    int64_t MaxLoadPixelBytes = int64_t{1} << 30;
    // Pixels that the frames of one load may have beyond what their image data can give
    // (frames cut short, filled with their background): 2^24, one 4096 x 4096 frame. Without
    // it two bytes of data per frame declare thousands of large frames, all allocated.
    int64_t MaxUnbackedPixels = int64_t{1} << 24;
};
inline TGIFSizeLimits GIFSizeLimits;

// Pictures of the whole logical screen (the composite bitmap a conversion or a window draws, the
// frames as shown): at most 2^26 pixels (8192 x 8192, 256 MiB at 32 bits). The screen is not a
// frame and costs nothing to declare: 36 bytes of file can claim 65535 x 65535 (16 GiB).
inline constexpr int64_t MaxScreenPixels = int64_t{1} << 26;

// The one check: raises GIFException "Image exceeds maximum size" when a Width x Height frame
// passes MaxFramePixels, or when LoadedSoFar plus its pixels passes MaxLoadPixelBytes.
// Otherwise adds the frame's pixels to LoadedSoFar.
void CheckFramePixels(int64_t Width, int64_t Height, int64_t& LoadedSoFar);

} // namespace mv
