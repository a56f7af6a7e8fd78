// Condense on a GIF loaded from arbitrary bytes: the first byte picks the options (any set of
// them) and the reduction method it checks; the rest is the file. The condensed image is saved
// and loaded again. A clean library error or a GIF; nothing else.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace mv;
    if (Size < 1) return 0;
    fuzz::LowerGIFLimits();
    const uint8_t Settings = Data[0];
    TMemoryStream In;
    fuzz::ToStream(In, Data + 1, Size - 1);
    TGIFImage Image;
    Image.OnWarningReport = [](TObject*, uint8_t, const std::string&) {};
    try {
        Image.LoadFromStream(In);
    } catch (const Exception&) {
    }
    const int64_t Screen = int64_t{Image.Width()} * Image.Height();
    if (Screen * (Image.Frames().Count() + 1) > fuzz::MaxWorkPixels * 4) return 0;
    const TCondenseOptions Options = Settings & 0x1F;
    const TReductionMethod Method = static_cast<TReductionMethod>((Settings >> 5) * 9 / 7 % 10);
    try {
        Image.Condense(Options, Method);
    } catch (const Exception&) {
    }
    try {
        TMemoryStream Out;
        Image.SaveToStream(Out);
        Out.SetPosition(0);
        TGIFImage Again;
        Again.OnWarningReport = [](TObject*, uint8_t, const std::string&) {};
        Again.LoadFromStream(Out);
    } catch (const Exception&) {
    }
    return 0;
}
