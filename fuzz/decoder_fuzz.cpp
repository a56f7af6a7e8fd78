// Arbitrary bytes as frame image data: the first four bytes give the frame's width and height
// (1..1024 each) and its interlace flag, the rest is the data. Decoding must end in pixels, a
// warning or a GIFException, and must not read past the data; decoding into a buffer of other
// bytes with the fill handed over, without the newer processors' instructions, must give the
// same pixels. Then the pixels are encoded with
// both encoders (LZW with either dictionary, which must give the same bytes) and decoded again,
// which must give them back and read the coded bytes exactly.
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
    std::vector<uint8_t> Given(Pixels.size(), 0xA5);
    mv::TByteInput Again{Data + 4, Size - 4};
    mv::AllowDecoderExtensions(false);
    try {
        mv::DecodeLZW(Again, Given.data(), Width, Height, Interlaced, nullptr, 0);
    } catch (const mv::GIFException&) {
    }
    mv::AllowDecoderExtensions(true);
    if (Given != Pixels || Again.Pos != In.Pos) std::abort();
    std::vector<uint8_t> Hashed;
    for (int Coder = 0; Coder < 3; ++Coder) {
        std::vector<uint8_t> Coded;
        const mv::TByteSink Sink = [&Coded](const uint8_t* Bytes, size_t Count) {
            Coded.insert(Coded.end(), Bytes, Bytes + Count);
        };
        if (Coder == 2) {
            mv::CreateGIFEncoder(mv::cpRunLength)
                ->Encode(Sink, 8, Width, Height, Interlaced, Pixels.data(), 256);
        } else {
            mv::TLZWEncoder(Coder == 0 ? mv::ldHashed : mv::ldDense)
                .Encode(Sink, 8, Width, Height, Interlaced, Pixels.data(), 256);
            if (Coder == 0) Hashed = Coded;
            if (Coder == 1 && Coded != Hashed) std::abort();
        }
        mv::TByteInput Back{Coded.data(), Coded.size()};
        std::vector<uint8_t> Decoded(Pixels.size(), 0);
        mv::DecodeLZW(Back, Decoded.data(), Width, Height, Interlaced);
        if (Decoded != Pixels || Back.Pos != Back.Size) std::abort();
    }
    return 0;
}
