// Color channels held as bit fields of a pixel value (16- and 32-bit DIBs, 16-bit bitmaps): one
// expansion to 0..255 for every reader and for the bitmaps' own pixel access.
#pragma once

#include <cstdint>

namespace mv {

// True for 0 and for a mask whose set bits are one run (no gaps).
inline bool ContiguousMask(uint32_t Mask) {
    if (Mask == 0) return true;
    const uint32_t Shifted = Mask >> __builtin_ctz(Mask);
    return (Shifted & (Shifted + 1)) == 0;
}

// The field Mask selects in V, scaled to 0..255 and rounded to the nearest (0 for no mask).
inline uint32_t ExpandMasked(uint32_t V, uint32_t Mask) {
    if (Mask == 0) return 0;
    const int Shift = __builtin_ctz(Mask);
    const uint32_t Max = Mask >> Shift, X = (V & Mask) >> Shift;
    if (Max <= 0xFFFFFF) return (X * 255 + Max / 2) / Max;
    // Fields wider than 24 bits need a wider product.
    return static_cast<uint32_t>((uint64_t{X} * 255 + Max / 2) / Max);
}

// A channel value 0..255 put into the field Mask selects, rounded to the nearest step.
inline uint32_t PackMasked(uint32_t C8, uint32_t Mask) {
    if (Mask == 0) return 0;
    const int Shift = __builtin_ctz(Mask);
    const uint32_t Max = Mask >> Shift;
    return static_cast<uint32_t>((uint64_t{C8} * Max + 127) / 255) << Shift;
}

} // namespace mv
