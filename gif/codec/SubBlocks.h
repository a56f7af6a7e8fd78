// Data sub-blocks over bytes, and what the codec's callers hand in and get back: the bytes a
// decoder reads, where an encoder's bytes go, and where a decoder's warnings go.
//
// A sequence of data sub-blocks:
//   offset  size  field
//   0       1     length n (1..255); 0 is the terminator that ends the sequence
//   1       n     n data bytes
//   1 + n   ...   further sub-blocks, then the terminator
#pragma once

#include "gif/codec/GIFLimits.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace mv {

// Takes coded bytes, in order.
using TByteSink = std::function<void(const uint8_t* Bytes, size_t Count)>;

// Takes a warning of the decoder: something it can live with ("Premature end of data",
// "Decoder bit buffer under-run"); decoding goes on or stops as the decoder says.
using TCodecWarning = std::function<void(const char* Message)>;

// Bytes a decoder reads from the front. Pos counts what it has taken or skipped so far, and
// stays up to date when the decoder raises, so a caller can tell where reading stopped.
struct TByteInput {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    size_t Pos = 0;

    size_t Left() const { return Size - Pos; }
};

// Cuts the bytes written to it into sub-blocks of 255 bytes and hands each block (length byte
// included) to the sink as soon as it is full; Flush hands on the last, shorter one. The
// terminator is the caller's to write.
class TSubBlockWriter {
public:
    explicit TSubBlockWriter(const TByteSink& Sink) : FSink(Sink) { FBlock[0] = 0; }
    TSubBlockWriter(const TSubBlockWriter&) = delete;
    TSubBlockWriter& operator=(const TSubBlockWriter&) = delete;

    void Write(const uint8_t* Bytes, size_t Count);
    void PutByte(uint8_t Value) {
        FBlock[FFill++] = Value;
        if (FFill == BlockBytes) Flush();
    }
    // Hands on the bytes written since the last full block as one shorter block; nothing when
    // there are none.
    void Flush();
    // Whether bytes wait for the next block.
    bool Pending() const { return FFill > 1; }

private:
    static constexpr int32_t BlockBytes = 1 + MaxSubBlockLength;
    const TByteSink& FSink;
    uint8_t FBlock[BlockBytes]; // [0] is the length byte
    int32_t FFill = 1;          // next free byte
};

// Reads a sequence of sub-blocks from Input, which stands at the first length byte.
class TSubBlockReader {
public:
    TSubBlockReader(TByteInput& Input, const TCodecWarning& Warn) : FInput(Input), FWarn(Warn) {}

    // Copies the next block's bytes to Dest (room for MaxSubBlockLength) and sets Count; false when
    // no block comes: after the terminator, at the end of the data (tolerated: data without its
    // terminator), or, unless Needed, for a block longer than the data left, which then stays
    // for a later call. When Needed, such a block gives the bytes there are, with the warning
    // "Premature end of data" (tolerated).
    bool Fetch(uint8_t* Dest, size_t& Count, bool Needed);
    // Copies the blocks that follow, each wholly in the data, to Dest one after the other while
    // fewer than Room bytes are there, and answers how many bytes it copied; it stops before
    // the terminator and before a block the data cannot hold, which are Fetch's. Dest must have
    // room for Room + MaxSubBlockLength bytes (a block is copied 256 bytes at a time).
    size_t FetchWhole(uint8_t* Dest, size_t Room);
    // Skips the blocks up to and including the terminator, or to the end of the data.
    void SkipToTerminator();
    bool TerminatorRead() const { return FTerminatorRead; }

private:
    TByteInput& FInput;
    const TCodecWarning& FWarn;
    bool FTerminatorRead = false;
};

} // namespace mv
