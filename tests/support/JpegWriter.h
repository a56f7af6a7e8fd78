// JPEG files for tests and benchmarks, written in memory with libjpeg's compressor: the
// settings the fixtures vary, and a function that fills each row.
#pragma once

#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <cstdlib>
#include <functional>
#include <jpeglib.h>
#include <vector>

namespace mv::testjpeg {

struct TJpegWriteOptions {
    int Components = 3;                 // bytes per pixel of the rows given
    J_COLOR_SPACE Input = JCS_RGB;      // what the rows hold
    J_COLOR_SPACE Stored = JCS_UNKNOWN; // how the file stores it; unknown: libjpeg's choice
    int Quality = 95;
    bool Progressive = false;
    unsigned RestartInterval = 0; // MCUs between restart markers; 0: none
    uint16_t Dpi = 0;             // the density written, in dots per inch; 0: none
};

// A Width x Height JPEG whose row y Fill writes (Width * Components bytes).
inline std::vector<uint8_t> WriteJPEG(int Width, int Height, const TJpegWriteOptions& O,
                                      const std::function<void(int y, uint8_t* Row)>& Fill) {
    jpeg_compress_struct C;
    jpeg_error_mgr Err;
    C.err = jpeg_std_error(&Err);
    jpeg_create_compress(&C);
    unsigned char* Out = nullptr;
    unsigned long OutSize = 0;
    jpeg_mem_dest(&C, &Out, &OutSize);
    C.image_width = static_cast<JDIMENSION>(Width);
    C.image_height = static_cast<JDIMENSION>(Height);
    C.input_components = O.Components;
    C.in_color_space = O.Input;
    jpeg_set_defaults(&C);
    if (O.Stored != JCS_UNKNOWN) jpeg_set_colorspace(&C, O.Stored);
    jpeg_set_quality(&C, O.Quality, TRUE);
    if (O.Progressive) jpeg_simple_progression(&C);
    C.restart_interval = O.RestartInterval;
    if (O.Dpi) {
        C.density_unit = 1;
        C.X_density = C.Y_density = O.Dpi;
    }
    jpeg_start_compress(&C, TRUE);
    std::vector<uint8_t> Row(static_cast<size_t>(Width) * static_cast<size_t>(O.Components));
    while (C.next_scanline < C.image_height) {
        Fill(static_cast<int>(C.next_scanline), Row.data());
        JSAMPROW R = Row.data();
        jpeg_write_scanlines(&C, &R, 1);
    }
    jpeg_finish_compress(&C);
    jpeg_destroy_compress(&C);
    std::vector<uint8_t> Result(Out, Out + OutSize);
    std::free(Out);
    return Result;
}

} // namespace mv::testjpeg
