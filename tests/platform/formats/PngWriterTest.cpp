/*
 * Tests the PNG encoders by decoding their output with libpng's simplified reader and comparing
 * pixels. The cases cover RGBA input with padded rows, palette input with one transparent entry,
 * and inputs the encoders refuse. DecodeRGBA converts any stored color type to packed 8-bit RGBA
 * rows, so expected pixel i starts at byte 4 * i.
 */
#include "platform/formats/PngWriter.h"

#include "platform/core/Classes.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

namespace mv {
namespace {

// Decodes PNG bytes with libpng's simplified reader into RGBA rows.
std::vector<uint8_t> DecodeRGBA(const std::vector<uint8_t>& Bytes, uint32_t& W, uint32_t& H) {
    // libpng's simplified API needs the struct zeroed, with only the version set, before the read
    // begins.
    png_image Image;
    std::memset(&Image, 0, sizeof Image);
    Image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&Image, Bytes.data(), Bytes.size()));
    // Set after the header has been read, so libpng converts from whatever color type the file
    // holds.
    Image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> Out(PNG_IMAGE_SIZE(Image));
    // Row stride 0 selects packed rows, and the background and colormap arguments are null. EXPECT
    // is used rather than ASSERT because this helper returns a value.
    EXPECT_TRUE(png_image_finish_read(&Image, nullptr, Out.data(), 0, nullptr));
    W = Image.width;
    H = Image.height;
    return Out;
}

TEST(PngWriterTest, RGBAKeepsEveryChannelAndStride) {
    // 3 x 2 pixels in rows of 16 bytes (4 bytes of padding each).
    std::vector<uint8_t> Src(32, 0xEE);
    const uint8_t Px[6][4] = {{255, 0, 0, 255}, {0, 255, 0, 128},     {0, 0, 255, 0},
                              {1, 2, 3, 4},     {250, 251, 252, 253}, {9, 8, 7, 255}};
    // Pixel i goes to row i / 3, column i % 3 of the 16-byte rows, so i = 4 lands at 16 + 4 = 20.
    // Bytes 12-15 of each row stay 0xEE padding, which must not reach the output.
    for (int i = 0; i < 6; ++i) std::memcpy(&Src[(i / 3) * 16 + (i % 3) * 4], Px[i], 4);
    uint32_t W = 0, H = 0;
    auto Out = DecodeRGBA(EncodePngRGBA(Src.data(), 3, 2, 16), W, H);
    ASSERT_EQ(W, 3u);
    ASSERT_EQ(H, 2u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(0, std::memcmp(&Out[i * 4], Px[i], 4)) << i;
}

TEST(PngWriterTest, IndexedWritesColorsAndOneTransparentEntry) {
    const uint8_t Idx[4] = {0, 1, 2, 1};
    std::vector<TPngColor> Pal = {{10, 20, 30}, {200, 0, 0}, {0, 0, 0}};
    // Arguments: the indices, 2 x 2 pixels, a stride of 2 bytes, the palette, and index 2 as the
    // transparent entry.
    auto Bytes = EncodePngIndexed(Idx, 2, 2, 2, Pal, 2);
    // Color type 3 (palette), depth 8 in the IHDR.
    ASSERT_GT(Bytes.size(), 26u);
    // The 8-byte signature, then the IHDR length and type (8 bytes), then width and height (8
    // bytes) put the bit depth at byte 24 and the color type at 25.
    EXPECT_EQ(Bytes[24], 8);
    EXPECT_EQ(Bytes[25], 3);
    uint32_t W = 0, H = 0;
    auto Out = DecodeRGBA(Bytes, W, H);
    const uint8_t Want[4][4] = {
        {10, 20, 30, 255}, {200, 0, 0, 255}, {0, 0, 0, 0}, {200, 0, 0, 255}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0, std::memcmp(&Out[i * 4], Want[i], 4)) << i;
}

TEST(PngWriterTest, RefusesWhatAReaderWouldReject) {
    const uint8_t Idx[2] = {0, 3};
    std::vector<TPngColor> Pal = {{0, 0, 0}, {1, 1, 1}};
    // Index 3 is outside a two-entry table, whose valid indices are 0-1.
    EXPECT_THROW(EncodePngIndexed(Idx, 2, 1, 2, Pal), EInvalidGraphic); // index beyond table
    EXPECT_THROW(EncodePngIndexed(Idx, 2, 1, 2, {}), EInvalidGraphic);  // empty table
    EXPECT_THROW(EncodePngRGBA(Idx, 0, 1, 4), EInvalidGraphic);         // no pixels
    // Width 2 needs 8 bytes a row, more than the stride of 4.
    EXPECT_THROW(EncodePngRGBA(Idx, 2, 1, 4), EInvalidGraphic);         // stride too short
}

} // namespace
} // namespace mv
