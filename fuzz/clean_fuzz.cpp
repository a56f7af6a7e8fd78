// The seal clean-up on a picture. Four bytes of settings (tolerance, ink mode, crop margin,
// width), then either a file of ours (told by its content), drawn onto a 24-bit bitmap as the
// import draws pictures, or raw blue-green-red pixels whose row width the fifth byte gives. The
// result becomes a GIF and a PNG. ENoSealInk, a clean error or a picture; nothing else.
#include "FuzzSupport.h"
#include "clean/SealClean.h"
#include "gif/color/PictureImport.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace mv;
    static const bool Once = (SetCleanThreads(1), true);
    (void)Once;
    if (Size < 6) return 0;
    fuzz::LowerGIFLimits();
    TCleanOptions O;
    O.Tolerance = static_cast<int8_t>(Data[0]) % (MaxCleanTolerance + 1);
    O.InkMode = (Data[1] & 1) ? TInkMode::Color : TInkMode::Auto;
    O.InkColor = {static_cast<uint8_t>(Data[1] * 37), static_cast<uint8_t>(Data[1] * 11), 0};
    O.CropMargin = (Data[2] & 0x80) ? -1 : (Data[2] & 0x3F);
    O.Width = (Data[3] & 0x80) ? 0 : (Data[3] & 0x7F) * 4;
    O.ResizeThreshold = 700;
    O.ResizeWidth = 640;
    const uint8_t* P = Data + 4;
    size_t N = Size - 4;

    TBitmap Bitmap;
    const fuzz::TKind Kind = fuzz::SniffKind(P, N);
    if (Kind != fuzz::TKind::Unknown) {
        std::unique_ptr<TGraphic> Graphic = fuzz::MakeGraphic(Kind);
        TMemoryStream In;
        fuzz::ToStream(In, P, N);
        try {
            Graphic->LoadFromStream(In);
            // The clean-up's paths do not depend on the size; small pictures give more runs.
            if (int64_t{Graphic->Width()} * Graphic->Height() > fuzz::MaxWorkPixels / 16) return 0;
            TPictureImport::RenderIntoBitmap(Bitmap, Graphic.get());
        } catch (const Exception&) {
            return 0;
        }
    } else {
        const int32_t W = 1 + P[0];
        ++P;
        --N;
        const int32_t H = static_cast<int32_t>(std::min<size_t>(N / (3 * size_t(W)), 256));
        if (H < 1) return 0;
        Bitmap.SetPixelFormat(pf24bit);
        Bitmap.SetSize(W, H);
        for (int32_t y = 0; y < H; ++y)
            std::copy_n(P + size_t(y) * W * 3, size_t(W) * 3,
                        static_cast<uint8_t*>(Bitmap.ScanLine(y)));
    }
    if (Bitmap.Empty() || Bitmap.PixelFormat() != pf24bit) return 0;
    const int32_t W = Bitmap.Width(), H = Bitmap.Height();
    const uint8_t* Top = static_cast<const uint8_t*>(Bitmap.ScanLine(0));
    const size_t Stride =
        H > 1 ? static_cast<size_t>(static_cast<const uint8_t*>(Bitmap.ScanLine(1)) - Top)
              : size_t(W) * 3;
    try {
        const TCleanResult R = CleanSeal(Top, W, H, Stride, O);
        if (R.RGBA.size() != size_t(R.Width) * R.Height * 4) __builtin_trap();
        TGIFImage GIF;
        AssignCleanGIF(GIF, R, O.Matte);
        TMemoryStream Out;
        GIF.SaveToStream(Out);
        (void)EncodeCleanPNG(R);
    } catch (const Exception&) {
    }
    return 0;
}
