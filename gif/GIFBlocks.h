// The bytes that name the blocks of a GIF file and the flag bits of its descriptors. (The data
// sub-blocks inside blocks are the codec's: gif/codec/SubBlocks.h.)
//
// After the header and the logical screen, every block starts with one of these bytes:
//   0x21  '!'  an extension: the label byte, then the extension's own bytes and sub-blocks
//   0x2C  ','  an image descriptor: the frame's position, size and flags (TFrameDescriptor)
//   0x3B  ';'  the trailer: the end of the file
// A zero byte where a block starts is a stray terminator of sub-blocks; readers skip it.
#pragma once

#include <cstdint>

namespace mv::gifblock {

inline constexpr uint8_t ExtensionIntroducer = 0x21;
inline constexpr uint8_t ImageSeparator = 0x2C;
inline constexpr uint8_t Trailer = 0x3B;
inline constexpr uint8_t Terminator = 0x00;

// Extension labels, the byte after 0x21.
inline constexpr uint8_t PlainTextLabel = 0x01;
inline constexpr uint8_t GraphicControlLabel = 0xF9;
inline constexpr uint8_t CommentLabel = 0xFE;
inline constexpr uint8_t ApplicationLabel = 0xFF;

// Flags of the logical screen descriptor (TScreenDescriptor::Flags).
inline constexpr uint8_t ScreenGlobalTable = 0x80;
inline constexpr uint8_t ScreenColorResolution = 0x70; // bits per primary - 1, shifted by 4
inline constexpr uint8_t ScreenSorted = 0x08;
inline constexpr uint8_t ScreenTableSize = 0x07; // n: the table holds 2^(n + 1) entries

// Flags of the image descriptor (TFrameDescriptor::Flags).
inline constexpr uint8_t FrameLocalTable = 0x80;
inline constexpr uint8_t FrameInterlaced = 0x40;
inline constexpr uint8_t FrameSorted = 0x20;
inline constexpr uint8_t FrameReserved = 0x18;
inline constexpr uint8_t FrameTableSize = 0x07; // n: the table holds 2^(n + 1) entries

// Flags of the graphic control block (TControlBlock::Flags).
inline constexpr uint8_t ControlReserved = 0xE0;
inline constexpr uint8_t ControlDisposal = 0x1C; // the disposal method, shifted by 2
inline constexpr uint8_t ControlUserInput = 0x02;
inline constexpr uint8_t ControlTransparent = 0x01;

} // namespace mv::gifblock
