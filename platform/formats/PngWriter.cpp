/*
 * Encodes RGBA or 8-bit paletted pixels into an in-memory PNG through libpng. The public functions
 * check the sizes (and, for indices, the palette) and throw EInvalidGraphic on bad input. Encode
 * then builds the row pointers and the output vector. EncodePngCore runs libpng inside a setjmp
 * region that holds no destructible objects. A libpng error jumps back there with its message kept
 * in the TPngWriteContext, and Encode throws only after those frames have returned.
 */
#include "platform/formats/PngWriter.h"

#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/formats/PngErrors.h"

#include <png.h>

#include <cstdio>
#include <cstring>

namespace mv {
namespace {

// PNG's own limit on a side is 2^31 - 1; ours keeps a row's bytes and the whole picture within
// what a 64-bit size holds comfortably and what the GIF side of the program can produce.
constexpr int32_t MaxPngSide = 1 << 20;

// This context is handed to libpng both as the error pointer, through its TPngErrorSink base, and
// as the I/O pointer, so one object collects both the message and the output bytes.
struct TPngWriteContext : TPngErrorSink {
    std::vector<uint8_t>* Out = nullptr;
};

void PngWriteData(png_structp Png, png_bytep Data, png_size_t Count) {
    auto* C = static_cast<TPngWriteContext*>(png_get_io_ptr(Png));
    // Each chunk that libpng emits is appended to the caller's vector.
    C->Out->insert(C->Out->end(), Data, Data + Count);
}

// There is nothing to flush because the output goes to memory.
void PngFlush(png_structp) {}

// The part that runs between setjmp and the longjmp of libpng's error handler: it holds
// nothing with a destructor. Rows are given as pointers; ColorType is PNG_COLOR_TYPE_*.
bool EncodePngCore(TPngWriteContext* C, png_bytepp Rows, int32_t Width, int32_t Height,
                   int ColorType, const png_color* Palette, int PaletteCount,
                   const png_byte* Alphas, int AlphaCount) {
    png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, static_cast<TPngErrorSink*>(C),
                                              PngKeepError, PngDropWarning);
    if (!Png) {
        C->Keep("out of memory for the PNG encoder");
        return false;
    }
    png_infop Info = png_create_info_struct(Png);
    if (!Info) {
        png_destroy_write_struct(&Png, nullptr);
        C->Keep("out of memory for the PNG encoder");
        return false;
    }
    // libpng errors arrive here after PngKeepError has stored the message. Both structs are freed,
    // and false tells Encode to throw.
    if (setjmp(png_jmpbuf(Png))) {
        png_destroy_write_struct(&Png, &Info);
        return false;
    }
    png_set_write_fn(Png, C, PngWriteData, PngFlush);
    png_set_IHDR(Png, Info, static_cast<png_uint_32>(Width), static_cast<png_uint_32>(Height), 8,
                 ColorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (Palette) png_set_PLTE(Png, Info, Palette, PaletteCount);
    if (Alphas) png_set_tRNS(Png, Info, Alphas, AlphaCount, nullptr);
    // Sets zlib compression level 6 on its 0 to 9 scale.
    png_set_compression_level(Png, 6);
    png_set_rows(Png, Info, Rows);
    // PNG_TRANSFORM_IDENTITY writes the rows as given, so the bytes must already match ColorType
    // with 8-bit samples.
    png_write_png(Png, Info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&Png, &Info);
    return true;
}

void CheckSize(int32_t Width, int32_t Height, size_t Stride, size_t BytesPerPixel) {
    // Each side is capped at 1 << 20 = 1048576 pixels, and empty pictures are refused.
    if (Width <= 0 || Height <= 0 || Width > MaxPngSide || Height > MaxPngSide)
        throw EInvalidGraphic(Format("Cannot write a PNG of %d x %d pixels", Width, Height));
    // The stride must cover a whole row; for example, 100 RGBA pixels need at least 400 bytes.
    if (Stride < static_cast<size_t>(Width) * BytesPerPixel)
        throw EInvalidGraphic(Format("PNG rows of %d pixels do not fit in %u bytes", Width,
                                     static_cast<unsigned>(Stride)));
}

std::vector<uint8_t> Encode(const uint8_t* Pixels, int32_t Height, size_t Stride, int32_t Width,
                            int ColorType, const png_color* Palette, int PaletteCount,
                            const png_byte* Alphas, int AlphaCount) {
    // Row pointers are built here, outside the setjmp region, because this vector has a
    // destructor. The const_cast only fits libpng's non-const row pointer type.
    std::vector<png_bytep> Rows(static_cast<size_t>(Height));
    for (int32_t y = 0; y < Height; ++y)
        Rows[static_cast<size_t>(y)] =
            const_cast<png_bytep>(Pixels + static_cast<size_t>(y) * Stride);
    std::vector<uint8_t> Out;
    TPngWriteContext C;
    C.Out = &Out;
    if (!EncodePngCore(&C, Rows.data(), Width, Height, ColorType, Palette, PaletteCount, Alphas,
                       AlphaCount))
        throw EInvalidGraphic(Format("Cannot write the PNG: %s", C.Message));
    return Out;
}

} // namespace

std::vector<uint8_t> EncodePngRGBA(const uint8_t* Pixels, int32_t Width, int32_t Height,
                                   size_t Stride) {
    CheckSize(Width, Height, Stride, 4);
    return Encode(Pixels, Height, Stride, Width, PNG_COLOR_TYPE_RGB_ALPHA, nullptr, 0, nullptr, 0);
}

std::vector<uint8_t> EncodePngIndexed(const uint8_t* Indices, int32_t Width, int32_t Height,
                                      size_t Stride, const std::vector<TPngColor>& Palette,
                                      int TransparentIndex) {
    CheckSize(Width, Height, Stride, 1);
    const int Count = static_cast<int>(Palette.size());
    if (Count < 1 || Count > 256)
        throw EInvalidGraphic(Format("A PNG palette holds 1 to 256 colors, not %d", Count));
    for (int32_t y = 0; y < Height; ++y) {
        const uint8_t* Row = Indices + static_cast<size_t>(y) * Stride;
        for (int32_t x = 0; x < Width; ++x)
            if (Row[x] >= Count)
                throw EInvalidGraphic(Format("Pixel (%d, %d) has color index %d beyond the %d "
                                             "colors of the table",
                                             x, y, Row[x], Count));
    }
    png_color Colors[256];
    // Count is at most 256, so the fixed arrays always hold the whole table.
    for (int i = 0; i < Count; ++i)
        Colors[i] = {Palette[static_cast<size_t>(i)].Red, Palette[static_cast<size_t>(i)].Green,
                     Palette[static_cast<size_t>(i)].Blue};
    // tRNS lists alphas up to the last transparent entry; the rest stay opaque.
    png_byte Alphas[256];
    int AlphaCount = 0;
    if (TransparentIndex >= 0 && TransparentIndex < Count) {
        // tRNS needs only the entries up to the transparent one. For example, TransparentIndex 3
        // gives AlphaCount 4 with alphas 255, 255, 255, 0. An index outside the table writes no
        // tRNS at all.
        AlphaCount = TransparentIndex + 1;
        std::memset(Alphas, 0xFF, sizeof Alphas);
        Alphas[TransparentIndex] = 0;
    }
    return Encode(Indices, Height, Stride, Width, PNG_COLOR_TYPE_PALETTE, Colors, Count,
                  AlphaCount ? Alphas : nullptr, AlphaCount);
}

} // namespace mv
