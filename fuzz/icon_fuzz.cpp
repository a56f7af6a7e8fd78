// Arbitrary bytes through the icon reader: the directory, every entry (a few at most), the
// entry the icon shows, and the icon graphic loaded and drawn onto a small bitmap.
#include "FuzzSupport.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace mv;
    try {
        const std::vector<TIconEntryInfo> Entries = ReadIconDirectory(Data, Size);
        for (size_t i = 0; i < std::min<size_t>(Entries.size(), 4); ++i) {
            try {
                TIconBitmapData D = DecodeIconEntry(Data, Size, Entries[i]);
                const size_t Pixels = static_cast<size_t>(D.Width) * D.Height;
                if (D.Pixels.size() != Pixels * 4 || D.Mask.size() != Pixels) __builtin_trap();
            } catch (const Exception&) {
            }
        }
    } catch (const Exception&) {
    }
    TMemoryStream S;
    fuzz::ToStream(S, Data, Size);
    TIcon Icon;
    try {
        Icon.LoadFromStream(S);
    } catch (const Exception&) {
        return 0;
    }
    // Drawn as the picture import draws it: onto a 24-bit bitmap, at its size and stretched.
    TBitmap Canvas(std::max(1, std::min(Icon.Width(), 64)),
                   std::max(1, std::min(Icon.Height(), 64)), pf24bit);
    Canvas.Canvas().Draw(0, 0, &Icon);
    Canvas.Canvas().StretchDraw(TRect{0, 0, 17, 5}, &Icon);
    TIconInfo Info;
    GetIconInfo(Icon.Handle(), &Info);
    return 0;
}
