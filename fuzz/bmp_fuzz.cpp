// Arbitrary bytes through the BMP reader: as a file (from a plain memory stream and from the
// two-piece stream the file loader uses) and, past the file header, as a DIB in memory as the
// clipboard and icon files keep them. A picture or EInvalidGraphic; then every row is read.
#include "FuzzSupport.h"
#include "platform/formats/Bmp.h"

#include <cstring>

namespace {

void TouchRows(const mv::HBITMAP& B) {
    if (!B) return;
    // Reading every pixel shows a bitmap that claims more rows or bytes than it holds.
    volatile uint8_t Sum = 0;
    const uint8_t* Bits = B->Bits();
    for (size_t i = 0; i < B->ByteSize(); ++i) Sum = Sum + Bits[i];
    for (const mv::RGBQUAD& Q : B->ColorTable) Sum = Sum + Q.rgbRed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace mv;
    {
        TMemoryStream S;
        fuzz::ToStream(S, Data, Size);
        try {
            TouchRows(ReadBMP(S));
        } catch (const Exception&) {
        }
    }
    {
        // The file loader's stream: the first bytes as the head, the rest as the pixel block.
        const size_t HeadBytes = std::min<size_t>(Size, 54);
        std::vector<uint8_t> Head(Data, Data + HeadBytes);
        const size_t Rest = Size - HeadBytes;
        std::unique_ptr<uint8_t[]> Pixels(new uint8_t[Rest + 1]);
        if (Rest) std::memcpy(Pixels.get(), Data + HeadBytes, Rest);
        TBMPImageStream S(std::move(Head), std::move(Pixels), static_cast<int64_t>(Rest));
        try {
            TouchRows(ReadBMP(S));
        } catch (const Exception&) {
        }
    }
    if (Size > 14) {
        try {
            TouchRows(ReadDIB(Data + 14, Size - 14));
        } catch (const Exception&) {
        }
    }
    return 0;
}
