// PNG encoding for the pictures our programs write besides GIF files: RGBA pictures with real
// alpha, and paletted pictures (color indices with their table). The bytes come back in memory;
// callers write them through TAtomicFileStream so that a failure leaves no partial file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mv {

// One palette entry of an indexed PNG.
struct TPngColor {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;
};

// Width x Height pixels of red, green, blue, alpha (straight, not premultiplied), rows from the
// top, Stride bytes apart. Raises EInvalidGraphic for an empty or oversized picture.
std::vector<uint8_t> EncodePngRGBA(const uint8_t* Pixels, int32_t Width, int32_t Height,
                                   size_t Stride);

// Width x Height color indices (one byte each), rows from the top, Stride bytes apart, with
// their table of 1 to 256 colors: an 8-bit paletted PNG. TransparentIndex, when 0..255 and
// inside the table, marks that entry fully transparent (tRNS); -1 for none. An index beyond the
// table is refused (EInvalidGraphic), since a PNG reader would reject the file.
std::vector<uint8_t> EncodePngIndexed(const uint8_t* Indices, int32_t Width, int32_t Height,
                                      size_t Stride, const std::vector<TPngColor>& Palette,
                                      int TransparentIndex = -1);

} // namespace mv
