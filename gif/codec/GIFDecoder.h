// The LZW decoder of GIF image data: the LZW minimum code size byte, then data sub-blocks
// carrying variable-width LZW codes, least significant bit first.
#pragma once

#include "gif/codec/SubBlocks.h"

#include <cstdint>

namespace mv {

// Decodes the image data at Input.Pos into Pixels (Width * Height bytes, rows top to bottom).
// Pixels the data does not reach get Fill (0..255), such as the frame's transparent index;
// the buffer's content before the call does not matter then, and each pixel is written once.
// With Fill -1 the buffer must come filled with one value, which those pixels keep.
// Interlaced data fills the rows in the order 0, 8, 16, ..., 4, 12, ..., 2, 6, ..., 1, 3, 5, ...
//
// Tolerant: short or truncated data gives a partly filled frame with at most the warnings
// "Premature end of data" and "Decoder bit buffer under-run" (to Warn when it is set). Errors
// (GIFException): "Invalid GIF data" for a minimum code size above 11, "Circular decoder table
// entry" for a table entry that refers to itself or a string that loops through the table,
// "Invalid image dimensions" for a frame of more than 2^32 - 1 pixels. On return Input.Pos
// stands after the data's terminator (or at the end of the data when it has none); a missing
// minimum code size byte reads nothing.
void DecodeLZW(TByteInput& Input, uint8_t* Pixels, int32_t Width, int32_t Height, bool Interlaced,
               const TCodecWarning& Warn = nullptr, int32_t Fill = -1);

// Whether decoders started from now on may use the instructions of newer x86-64 processors
// (AVX2, BMI2) where the processor has them: yes unless told otherwise. Both ways give the
// same pixels; tests switch them off to check the other.
void AllowDecoderExtensions(bool Allow);

} // namespace mv
