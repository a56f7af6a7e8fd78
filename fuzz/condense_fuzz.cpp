// Condense on a GIF loaded from arbitrary bytes: the first byte picks the options (any set of
// them) and the reduction method it checks; the rest is the file. The condensed image is saved
// and loaded again. A clean library error or a GIF; nothing else.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace mv;
    if (Size < 1) return 0;
    const uint8_t Settings = Data[0];
    TGIFImage Image;
    if (!fuzz::LoadGIFForWork(Image, Data + 1, Size - 1)) return 0;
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
