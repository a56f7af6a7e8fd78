// The save's conversion of any picture of ours into a GIF, as `convert` and the window do it:
// the first byte holds the settings (reduction method, dither kind, compression, the size rule),
// the rest is a file whose class is told by its content (by a second byte when it is none of
// ours). The picture is loaded, scaled by the size rule, assigned to a GIF image with those
// settings and written. A clean library error or a GIF; nothing else.
#include "FuzzSupport.h"
#include "convert/SaveConversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace mv;
    if (Size < 2) return 0;
    fuzz::LowerGIFLimits();
    const uint8_t Settings = Data[0];
    const uint8_t Fallback = Data[1];
    Data += 1;
    Size -= 1;
    fuzz::TKind Kind = fuzz::SniffKind(Data, Size);
    if (Kind == fuzz::TKind::Unknown) Kind = static_cast<fuzz::TKind>(Fallback % 5);
    std::unique_ptr<TGraphic> Graphic = fuzz::MakeGraphic(Kind);
    TMemoryStream In;
    fuzz::ToStream(In, Data, Size);
    try {
        Graphic->LoadFromStream(In);
    } catch (const Exception&) {
        return 0;
    }
    const int64_t Pixels = int64_t{Graphic->Width()} * Graphic->Height();
    if (Pixels > fuzz::MaxWorkPixels) return 0;
    // The size rule grows thin pictures (17 x 1024 becomes 640 x 38550): bounded by the frame
    // limit, but slow under the sanitizers.
    const bool AutoResize = Settings & 0x10;
    if (AutoResize && Graphic->Width() > 0 &&
        QualifiesForResize(Graphic->Width(), Graphic->Height()) &&
        int64_t{ResizeWidth} * (int64_t{Graphic->Height()} * ResizeWidth / Graphic->Width()) >
            fuzz::MaxWorkPixels * 4)
        return 0;

    TGIFImage GIF;
    GIF.ReductionMethod = static_cast<TReductionMethod>(Settings % 9); // rdNone..rdOctreeSystem
    GIF.DitherKind = static_cast<TDitherKind>((Settings / 9) % 7);
    GIF.PaletteBits = 1 + (Settings >> 5) % 8;
    GIF.CompressionMethod = (Settings & 0x80) ? cpRunLength : cpLZW;
    GIF.OnWarningReport = [](TObject*, uint8_t, const std::string&) {};
    try {
        std::unique_ptr<TBitmap> Small = DownscaleForSave(Graphic.get(), AutoResize);
        AssignForSave(GIF, Small ? static_cast<TGraphic*>(Small.get()) : Graphic.get());
        TMemoryStream Out;
        GIF.SaveToStream(Out);
        // What the save wrote must load again.
        Out.SetPosition(0);
        TGIFImage Again;
        Again.LoadFromStream(Out);
    } catch (const Exception&) {
    }
    return 0;
}
