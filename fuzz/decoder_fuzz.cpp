// Arbitrary bytes as frame image data: the first four bytes give the frame's width and height
// (1..1024 each) and its interlace flag, the rest is the data. Decoding must end in pixels, a
// warning or a GIFException, and must not read past the data; then the pixels are encoded with
// both encoders and decoded again, which must give them back and read the coded bytes exactly.
#include "gif/codec/GIFDecoder.h"
#include "gif/codec/GIFEncoder.h"
#include "gif/codec/GIFError.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 4) return 0;
    const int32_t Width = 1 + ((Data[0] | (Data[1] & 0x03) << 8));
    const int32_t Height = 1 + ((Data[2] | (Data[3] & 0x03) << 8));
    const bool Interlaced = Data[1] & 0x80;
    std::vector<uint8_t> Pixels(size_t(Width) * Height, 0);
    mv::TByteInput In{Data + 4, Size - 4};
    try {
        mv::DecodeLZW(In, Pixels.data(), Width, Height, Interlaced);
    } catch (const mv::GIFException&) {
    }
    if (In.Pos > In.Size) std::abort();
    for (mv::TGIFCompressionMethod M : {mv::cpLZW, mv::cpRunLength}) {
        std::vector<uint8_t> Coded;
        const mv::TByteSink Sink = [&Coded](const uint8_t* Bytes, size_t Count) {
            Coded.insert(Coded.end(), Bytes, Bytes + Count);
        };
        mv::CreateGIFEncoder(M)->Encode(Sink, 8, Width, Height, Interlaced, Pixels.data(), 256);
        mv::TByteInput Back{Coded.data(), Coded.size()};
        std::vector<uint8_t> Decoded(Pixels.size(), 0);
        mv::DecodeLZW(Back, Decoded.data(), Width, Height, Interlaced);
        if (Decoded != Pixels || Back.Pos != Back.Size) std::abort();
    }
    return 0;
}
