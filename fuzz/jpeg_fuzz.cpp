// Arbitrary bytes through our JPEG wrapper over libjpeg: the header, then the whole picture in
// both output modes (24-bit rows and 8-bit indices with the quantizer's palette) and row by
// row as the down-scaling save reads it. EJPEG, EInvalidGraphic or a picture.
#include "FuzzSupport.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace mv;
    TJPEGHeader H;
    try {
        H = ReadJPEGHeader(Data, Size);
    } catch (const Exception&) {
        return 0;
    }
    if (H.Width <= 0 || H.Height <= 0) __builtin_trap();
    if (int64_t{H.Width} * H.Height > fuzz::MaxWorkPixels) return 0;
    for (TJPEGOutput Output : {TJPEGOutput::BGR24, TJPEGOutput::Indexed8}) {
        const size_t RowBytes =
            static_cast<size_t>(H.Width) * (Output == TJPEGOutput::BGR24 ? 3 : 1);
        std::vector<uint8_t> Pixels(RowBytes * H.Height);
        std::vector<uint8_t*> Rows(H.Height);
        for (int y = 0; y < H.Height; ++y) Rows[y] = Pixels.data() + RowBytes * y;
        TJPEGDecodeResult R;
        try {
            DecodeJPEG(Data, Size, Output, H.Width, H.Height, Rows.data(), R);
        } catch (const Exception&) {
        }
        if (R.Rows < 0 || R.Rows > H.Height || R.PaletteCount < 0 || R.PaletteCount > 256)
            __builtin_trap();
    }
    TJPEGDecodeResult R;
    int Next = 0;
    try {
        DecodeJPEGRows(
            Data, Size, H.Width, H.Height,
            [&](int Row, const uint8_t* BGR) {
                if (Row != Next++ || !BGR) __builtin_trap();
                volatile uint8_t Touch = BGR[static_cast<size_t>(H.Width) * 3 - 1];
                (void)Touch;
            },
            R);
    } catch (const Exception&) {
        return 0;
    }
    if (Next != H.Height) __builtin_trap();
    return 0;
}
