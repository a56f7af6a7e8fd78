#include "gif/GIFImageData.h"

#include "gif/codec/GIFDecoder.h"
#include "gif/codec/GIFError.h"
#include "gif/codec/GIFLimits.h"
#include "platform/core/SysUtils.h"

#include <algorithm>
#include <vector>

namespace mv {

namespace {

// Reads the image data at the stream's position into Bytes: the minimum code size byte and the
// sub-blocks up to their terminator, or as much of them as the stream holds. The stream is
// read ahead in pieces that grow from 4 KB to 256 KB, so it may stand past the data after.
void GatherImageData(TStream& Stream, std::vector<uint8_t>& Bytes) {
    constexpr size_t MaxChunk = 256 * 1024;
    size_t Chunk = 4096;
    size_t Scan = 1; // the next length byte
    for (;;) {
        const size_t Have = Bytes.size();
        Bytes.resize(Have + Chunk);
        const int64_t Got = Stream.Read(Bytes.data() + Have, static_cast<int64_t>(Chunk));
        Bytes.resize(Have + static_cast<size_t>(std::max<int64_t>(Got, 0)));
        if (Got <= 0) return;
        while (Scan < Bytes.size()) {
            if (Bytes[Scan] == 0) {
                Bytes.resize(Scan + 1);
                return;
            }
            Scan += 1 + size_t{Bytes[Scan]};
        }
        Chunk = std::min(Chunk * 2, MaxChunk);
    }
}

} // namespace

void DecodeImageData(TStream& Stream, uint8_t* Pixels, int32_t Width, int32_t Height,
                     bool Interlaced, TGIFItem* Reporter, int32_t Fill) {
    TCodecWarning Warn;
    if (Reporter) Warn = [Reporter](const char* Message) { Reporter->ReportWarning(1, Message); };
    const int64_t Start = Stream.Position();
    TByteInput Input;
    std::vector<uint8_t> Gathered;
    if (auto* Memory = dynamic_cast<TMemoryStream*>(&Stream)) {
        // The bytes are in memory already: the decoder reads them where they are.
        if (Start < Memory->Size()) {
            Input.Data = Memory->Memory() + Start;
            Input.Size = static_cast<size_t>(Memory->Size() - Start);
        }
    } else {
        GatherImageData(Stream, Gathered);
        Input.Data = Gathered.data();
        Input.Size = Gathered.size();
    }
    try {
        DecodeLZW(Input, Pixels, Width, Height, Interlaced, Warn, Fill);
    } catch (...) {
        Stream.SetPosition(Start + static_cast<int64_t>(Input.Pos));
        throw;
    }
    Stream.SetPosition(Start + static_cast<int64_t>(Input.Pos));
}

int64_t CountImageData(TStream& Stream, int64_t Enough) {
    const int64_t Start = Stream.Position();
    int64_t Count = 0;
    // The minimum code size byte, then lengths: skip over each sub-block's bytes.
    if (auto* Memory = dynamic_cast<TMemoryStream*>(&Stream)) {
        const uint8_t* Bytes = Memory->Memory();
        const int64_t Size = Memory->Size();
        for (int64_t At = Start + 1; At < Size && Count < Enough && Bytes[At] != 0;
             At += 1 + Bytes[At])
            Count += std::min<int64_t>(Bytes[At], Size - At - 1);
        return Count;
    }
    const int64_t Size = Stream.Size();
    uint8_t Length = 0;
    Stream.Seek(1, soCurrent);
    while (Count < Enough && Stream.Read(&Length, 1) == 1 && Length != 0) {
        const int64_t At = Stream.Position();
        Count += std::min<int64_t>(Length, Size - At);
        Stream.Seek(Length, soCurrent);
    }
    Stream.SetPosition(Start);
    return Count;
}

void CheckFrameData(TStream& Stream, int64_t Width, int64_t Height, int64_t& UnbackedSoFar) {
    const int64_t Pixels = (Width > 0 && Height > 0) ? Width * Height : 0;
    // Only as much data as could give every pixel needs to be seen (a sub-block or two for
    // most frames).
    const int64_t Data =
        CountImageData(Stream, (Pixels + MaxLZWPixelsPerByte - 1) / MaxLZWPixelsPerByte);
    const int64_t Unbacked = std::max<int64_t>(0, Pixels - Data * MaxLZWPixelsPerByte);
    if (Unbacked > GIFSizeLimits.MaxUnbackedPixels - UnbackedSoFar)
        throw GIFException(Format("GIF frame claims %lld x %lld pixels from %lld %s of image data",
                                  static_cast<long long>(Width), static_cast<long long>(Height),
                                  static_cast<long long>(Data), Data == 1 ? "byte" : "bytes"));
    UnbackedSoFar += Unbacked;
}

void EncodeImageData(TStream& Stream, TGIFEncoder& Encoder, uint8_t BitsPerPixel, int32_t Width,
                     int32_t Height, bool Interlaced, const uint8_t* Pixels, int32_t ColorCount) {
    // The minimum code size byte and the terminator are the encoder's only one-byte pieces.
    const TByteSink Sink = [&Stream](const uint8_t* Bytes, size_t Count) {
        if (Count == 1)
            Stream.Write(Bytes, 1);
        else
            Stream.WriteBuffer(Bytes, static_cast<int64_t>(Count));
    };
    Encoder.Encode(Sink, BitsPerPixel, Width, Height, Interlaced, Pixels, ColorCount);
}

// ---------------------------------------------------------------------------
// TGIFStream, TGIFWriter

int64_t TGIFStream::Read(void*, int64_t) {
    throw Exception(gifmsg::InvalidStream);
}
int64_t TGIFStream::Write(const void*, int64_t) {
    throw Exception(gifmsg::InvalidStream);
}
int64_t TGIFStream::Seek(int64_t, TSeekOrigin) {
    throw Exception(gifmsg::InvalidStream);
}

TGIFWriter::TGIFWriter(TStream& Target)
    : TGIFStream(Target), FSink([this](const uint8_t* Bytes, size_t Count) {
          FTarget.WriteBuffer(Bytes, static_cast<int64_t>(Count));
      }),
      FBlocks(FSink) {}

TGIFWriter::~TGIFWriter() {
    if (!Pending()) return;
    try {
        FlushBlock();
    } catch (...) {
        // A destructor cannot pass the error on; the encoders flush explicitly.
    }
}

void TGIFWriter::FlushBlock() {
    if (FBlocks.Pending()) {
        FBlocks.Flush();
    } else {
        const uint8_t Empty = 0;
        FTarget.WriteBuffer(&Empty, 1);
    }
}

int64_t TGIFWriter::Write(const void* Buffer, int64_t Count) {
    FBlocks.Write(static_cast<const uint8_t*>(Buffer), Count > 0 ? static_cast<size_t>(Count) : 0);
    return Count;
}

} // namespace mv
