// Reading and writing single pixel values of a bitmap object in any of its formats, and turning
// them into colors: shared by the bitmap objects and the raster operations.
#pragma once

#include "platform/core/BitFields.h"
#include "platform/core/Endian.h"
#include "platform/graphics/BitmapObject.h"

#include <cstdint>

namespace mv::pixel {

// Raw pixel value: an index, a 16-bit word, or 0x00RRGGBB for 24 and 32 bits.
inline uint32_t ReadValue(const TBitmapObject& B, const uint8_t* Row, int32_t X) {
    // The leftmost pixel sits in the high bits of its byte. At 1 bit, X=10 reads byte 1 shifted
    // right by 5; at 4 bits, even X takes the high nibble. 24- and 32-bit pixels are stored blue,
    // green, red, so assembling the bytes little-endian gives 0x00RRGGBB, and the fourth byte of a
    // 32-bit pixel is never read.
    switch (B.BitCount) {
    case 1:
        return (Row[X >> 3] >> (7 - (X & 7))) & 1;
    case 4:
        return (Row[X >> 1] >> ((X & 1) ? 0 : 4)) & 0x0F;
    case 8:
        return Row[X];
    case 16:
        return ReadLE16(Row + 2 * X);
    case 24: {
        const uint8_t* P = Row + 3 * X;
        return static_cast<uint32_t>(P[0] | (P[1] << 8) | (P[2] << 16));
    }
    default: {
        const uint8_t* P = Row + 4 * X;
        return static_cast<uint32_t>(P[0] | (P[1] << 8) | (P[2] << 16));
    }
    }
}

// Uses the same layout as ReadValue and changes only the bits of pixel X, so neighbours that share
// a byte keep their values. V is cut to the pixel's width, so at 4 bits 0x1F is written as 0xF.
inline void WriteValue(TBitmapObject& B, uint8_t* Row, int32_t X, uint32_t V) {
    switch (B.BitCount) {
    case 1: {
        uint8_t Bit = static_cast<uint8_t>(0x80 >> (X & 7));
        if (V & 1)
            Row[X >> 3] |= Bit;
        else
            Row[X >> 3] &= static_cast<uint8_t>(~Bit);
        break;
    }
    case 4: {
        uint8_t& P = Row[X >> 1];
        if (X & 1)
            P = static_cast<uint8_t>((P & 0xF0) | (V & 0x0F));
        else
            P = static_cast<uint8_t>((P & 0x0F) | ((V & 0x0F) << 4));
        break;
    }
    case 8:
        Row[X] = static_cast<uint8_t>(V);
        break;
    case 16:
        WriteLE16(Row + 2 * X, static_cast<uint16_t>(V));
        break;
    case 24: {
        uint8_t* P = Row + 3 * X;
        P[0] = static_cast<uint8_t>(V);
        P[1] = static_cast<uint8_t>(V >> 8);
        P[2] = static_cast<uint8_t>(V >> 16);
        break;
    }
    default: {
        uint8_t* P = Row + 4 * X;
        P[0] = static_cast<uint8_t>(V);
        P[1] = static_cast<uint8_t>(V >> 8);
        P[2] = static_cast<uint8_t>(V >> 16);
        // A written 32-bit pixel always gets its fourth byte cleared, whatever it held before.
        P[3] = 0;
        break;
    }
    }
}

// 0x00RRGGBB (a raw 24-bit value) <-> COLORREF 0x00BBGGRR.
inline COLORREF SwapRB(uint32_t V) {
    // Swaps the low and high bytes and keeps the middle one, so 0x00112233 becomes 0x00332211.
    // Applying it twice gives back the input, which is why one function serves both directions.
    return ((V & 0xFF) << 16) | (V & 0xFF00) | ((V >> 16) & 0xFF);
}

// Monochrome bitmaps skip the table: any nonzero index is white. An index past the end of the
// color table gives black (0). 16-bit words widen each masked field to 8 bits with ExpandMasked.
// Any other depth is taken as 0x00RRGGBB and swapped into COLORREF order.
inline COLORREF ValueToColor(const TBitmapObject& B, uint32_t V) {
    switch (B.BitCount) {
    case 1:
    case 4:
    case 8: {
        if (B.Monochrome) return V ? 0xFFFFFF : 0x000000;
        if (V >= B.ColorTable.size()) return 0;
        const RGBQUAD& Q = B.ColorTable[V];
        return RGB(Q.rgbRed, Q.rgbGreen, Q.rgbBlue);
    }
    case 16:
        return RGB(static_cast<uint8_t>(ExpandMasked(V, B.RedMask)),
                   static_cast<uint8_t>(ExpandMasked(V, B.GreenMask)),
                   static_cast<uint8_t>(ExpandMasked(V, B.BlueMask)));
    default:
        return SwapRB(V);
    }
}

} // namespace mv::pixel
