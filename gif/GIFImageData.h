// A frame's image data on the platform's streams: the codec's decoder and encoders (which work
// on bytes) fed from and writing to a TStream, and the encoders' stream classes.
#pragma once

#include "gif/GIFBase.h"
#include "gif/codec/GIFEncoder.h"
#include "gif/codec/SubBlocks.h"

#include <cstdint>

namespace mv {

// Decodes the image data standing at Stream's position into Pixels, as DecodeLZW does (Fill
// as there); its warnings go to Reporter->ReportWarning with severity 1 when Reporter is not
// null. On return the stream stands after the data's terminator (or at the end of the stream
// when the data has none); when decoding raises, after the last byte the decoder took.
void DecodeImageData(TStream& Stream, uint8_t* Pixels, int32_t Width, int32_t Height,
                     bool Interlaced, TGIFItem* Reporter, int32_t Fill = -1);

// The bytes of image data (sub-block contents, without the lengths) standing at Stream's
// position, counted until Enough of them are seen, the terminator or the end of the stream;
// the stream is put back where it stood.
int64_t CountImageData(TStream& Stream, int64_t Enough);

// The check of a frame's size against its data, before its pixels are allocated: the pixels
// that Width x Height has beyond what DataBytes can give (MaxLZWPixelsPerByte each) are added
// to UnbackedSoFar, which may not pass GIFSizeLimits.MaxUnbackedPixels: GIFException
// "GIF frame claims W x H pixels from N bytes of image data" otherwise.
void CheckFrameData(TStream& Stream, int64_t Width, int64_t Height, int64_t& UnbackedSoFar);

// Writes the image data of a frame with Encoder (TGIFEncoder::Encode) to Stream: the minimum
// code size byte and the terminator with plain writes, each sub-block with WriteBuffer, so a
// short write of a sub-block raises the stream's write error.
void EncodeImageData(TStream& Stream, TGIFEncoder& Encoder, uint8_t BitsPerPixel, int32_t Width,
                     int32_t Height, bool Interlaced, const uint8_t* Pixels, int32_t ColorCount);

// ---------------------------------------------------------------------------
// Streams of the encoders. Read, Write and Seek on a bare TGIFStream raise Exception
// "Invalid stream operation"; so does whatever builds on them (Position, Size).

class TGIFStream : public TStream {
public:
    explicit TGIFStream(TStream& Target) : FTarget(Target) {}
    std::string ClassName() const override { return "TGIFStream"; }

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

protected:
    TStream& FTarget;
};

// Cuts the bytes written to it into data sub-blocks of 255 bytes (the last one 1..255), each
// written to the target with WriteBuffer as soon as it is full. It writes a zero-length block
// only when FlushBlock is called with nothing pending.
class TGIFWriter : public TGIFStream {
public:
    explicit TGIFWriter(TStream& Target);
    // Writes the pending sub-block; a write error there is dropped (callers that must see it
    // call FlushBlock themselves first).
    ~TGIFWriter() override;
    std::string ClassName() const override { return "TGIFWriter"; }

    // Always answers Count.
    int64_t Write(const void* Buffer, int64_t Count) override;
    void PutByte(uint8_t Value) { FBlocks.PutByte(Value); }
    // Writes the pending bytes as a block (a zero-length one when there are none).
    void FlushBlock();
    bool Pending() const { return FBlocks.Pending(); }

private:
    TByteSink FSink;
    TSubBlockWriter FBlocks;
};

} // namespace mv
