// The two settings of color reduction that the GIF image keeps, one byte each: which palette a
// picture is reduced to and how each pixel is mapped to it. Kept apart from the reduction and
// the ditherers so that the image's public header needs nothing else of them.
#pragma once

#include <cstdint>

namespace mv {

// Which palette a picture is reduced to. Stored by the GIF image as one byte.
enum TReductionMethod : uint8_t {
    rdNone = 0,         // no reduction: a 24-bit copy
    rdSystem20 = 1,     // the 20 static system colors
    rdHalftone = 2,     // the screen's halftone palette
    rdSystemGray = 3,   // grays 0, 128, 192, 255
    rdMonochrome = 4,   // black and white
    rdGray256 = 5,      // 256 gray levels
    rdNetscape216 = 6,  // the 6 x 6 x 6 cube (the default)
    rdOctree = 7,       // the picture's own colors, 2^PaletteBits of them
    rdOctreeSystem = 8, // the picture's own 236 colors inside the 20 system colors
    rdGivenPalette = 9, // a copy of the palette handed to the driver
};

// How pixels are mapped to the palette. Stored by the GIF image as one byte.
enum TDitherKind : uint8_t {
    dkNearest = 0, // nearest color, no diffusion (the default)
    dkFloydSteinberg = 1,
    dkStucki = 2,
    dkSierra = 3,
    dkJaJuNi = 4,     // Jarvis, Judice and Ninke
    dkSteveArche = 5, // Stevenson and Arce
    dkBurkes = 6,
};

} // namespace mv
