// LZW decoder of GIF image data.
//
// Image data layout:
//   offset  size  field
//   0       1     LZW minimum code size (root bits); clear code = 1 shl it, end code = clear + 1
//   1       1     sub-block length n (1..255); 0 ends the data (the terminator)
//   2       n     n bytes of codes, least significant bit first, continuing across sub-blocks
//   ...           further sub-blocks, then the terminator
//
// Codes start root bits + 1 wide and grow by one bit when the next free code reaches 2^width,
// up to 12 bits; once code 4095 is defined no entries are added until the next clear code.
//
// Speed: the sub-block payloads are gathered into one contiguous bit buffer, so a code is one
// unaligned load, shift and mask. For frames that are not interlaced, every string of a
// well-formed table is a copy of pixels already in the frame buffer (the entry defined after
// string S at offset P is the |S| + 1 pixels at P), so a string is one copy instead of a walk
// through the table. Interlaced frames, and table states that only malformed data produces (a
// code beyond the next free one, or a non-root code right after a clear), go through the
// table walk with its pixel stack, which decodes exactly the same way on any data. Both loops
// read codes and count table entries with the same two helpers.
#include "gif/codec/GIFDecoder.h"

#include "gif/codec/GIFError.h"
#include "gif/codec/GIFLimits.h"
#include "gif/codec/Interlace.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace mv {

static_assert(std::endian::native == std::endian::little,
              "codes are taken from the bit buffer as little-endian words");

namespace {

// Where decoding stopped.
enum TStop { stFull, stEndCode, stExhausted };

// Writes decoded pixels in the frame's row order.
struct TPixelSink {
    uint8_t* Pixels = nullptr;
    uint32_t Width = 0;
    int32_t Height = 0;
    bool Interlaced = false;
    // Linear: position in the buffer; interlaced: row, pass and column.
    uint32_t Pos = 0;
    uint32_t Total = 0;
    int32_t Row = 0;
    int32_t Pass = 0;
    uint32_t Column = 0;
    uint32_t RowsLeft = 0;

    // Stores N pixels; answers true once the frame is full (the rest of Src is dropped).
    bool Put(const uint8_t* Src, uint32_t N) {
        if (!Interlaced) {
            const uint32_t M = std::min(N, Total - Pos);
            std::memcpy(Pixels + Pos, Src, M);
            Pos += M;
            return Pos == Total;
        }
        while (N > 0) {
            const uint32_t M = std::min(N, Width - Column);
            std::memcpy(Pixels + static_cast<size_t>(Row) * Width + Column, Src, M);
            Src += M;
            N -= M;
            Column += M;
            if (Column == Width) {
                Column = 0;
                if (--RowsLeft == 0) return true;
                NextInterlacedRow(Row, Pass, Height);
            }
        }
        return false;
    }
};

// Copies N bytes, sizeof(T) <= N <= 2 sizeof(T), as two possibly overlapping words: the
// first and the last sizeof(T) bytes.
template <class T> inline void CopyEnds(uint8_t* Dest, const uint8_t* Src, uint32_t N) {
    T A, B;
    std::memcpy(&A, Src, sizeof(T));
    std::memcpy(&B, Src + N - sizeof(T), sizeof(T));
    std::memcpy(Dest, &A, sizeof(T));
    std::memcpy(Dest + N - sizeof(T), &B, sizeof(T));
}

inline void CopyString(uint8_t* Dest, const uint8_t* Src, uint32_t N) {
    // Src + N <= Dest: the ranges never overlap. Most strings are short.
    if (N <= 16) {
        if (N >= 8)
            CopyEnds<uint64_t>(Dest, Src, N);
        else if (N >= 4)
            CopyEnds<uint32_t>(Dest, Src, N);
        else if (N >= 2)
            CopyEnds<uint16_t>(Dest, Src, N);
        else if (N == 1)
            *Dest = *Src;
    } else {
        std::memcpy(Dest, Src, N);
    }
}

// The string codes since the last clear: the next free one, and the width of the codes read,
// which grows by one bit when the next free code reaches 2^width, up to 12 bits.
struct TCodeSpace {
    int32_t NextFree = 0;
    int32_t Limit = 0; // 2^Width
    int32_t Width = 0;

    void Clear(int32_t RootBits) {
        Width = RootBits + 1;
        Limit = 2 << RootBits;
        NextFree = (1 << RootBits) + 2;
    }
    // The code for a new entry, or -1 once code 4095 is taken (then nothing is added until
    // the next clear).
    int32_t Take() {
        if (NextFree > LZWTableSize - 1) return -1;
        const int32_t Code = NextFree++;
        if (NextFree >= Limit && Limit <= LZWTableSize - 1) {
            Limit *= 2;
            ++Width;
        }
        return Code;
    }
};

class TDecoder {
public:
    TDecoder(TByteInput& Input, const TCodecWarning& Warn)
        : FInput(Input), FWarn(Warn), FBlocks(Input, Warn) {}

    void Run(uint8_t* Pixels, int32_t Width, int32_t Height, bool Interlaced);

private:
    // The next Width-bit code, or -1 when the data holds no whole code any more. Bits, BitPos
    // and Avail are the calling loop's copies of FBits, FBitPos and FAvailBits (kept in
    // registers: the loops' pixel stores could otherwise alias the fields); a refill goes
    // through the fields.
    int32_t NextCode(const uint8_t* Bits, uint64_t& BitPos, uint64_t& Avail, int32_t Width) {
        if (BitPos + static_cast<uint64_t>(Width) > Avail) {
            FBitPos = BitPos;
            if (!Refill(Width)) return -1;
            BitPos = FBitPos;
            Avail = FAvailBits;
        }
        uint32_t Word;
        std::memcpy(&Word, Bits + (BitPos >> 3), 4);
        const uint32_t Shift = static_cast<uint32_t>(BitPos & 7);
        BitPos += static_cast<uint64_t>(Width);
        return static_cast<int32_t>((Word >> Shift) & ((1u << Width) - 1));
    }
    bool Refill(int32_t Need);
    void ResetRoots();

    TStop DecodeCopying(uint8_t* Pixels, uint32_t Total);
    // Table walk from Code on. With ReturnOnClear it stops before a clear code (answering
    // stExhausted with FPendingClear set), so the copying decoder can take over again.
    TStop DecodeWalking(int32_t Code, bool AfterClear, bool ReturnOnClear);

    TByteInput& FInput;
    const TCodecWarning& FWarn;
    TSubBlockReader FBlocks;
    TPixelSink FSink;

    // Bit buffer: payload bytes of the sub-blocks read so far, from the first unread one.
    std::vector<uint8_t> FBitStore;
    uint8_t* FBits = nullptr;
    size_t FBitsEnd = 0;
    uint64_t FBitPos = 0;
    uint64_t FAvailBits = 0;
    bool FUnderrunReported = false;
    bool FPendingClear = false;

    int32_t FRootBits = 0;
    int32_t FClear = 0;
    int32_t FEnd = 0;
    TCodeSpace FSpace;
    int32_t FPrevious = 0;
    uint8_t FFirstPixel = 0;

    uint16_t FPrefix[LZWTableSize];
    uint8_t FSuffix[LZWTableSize];
    // Copying decoder: where each string code's pixels lie in the frame buffer, and how many.
    uint32_t FOffset[LZWTableSize];
    uint16_t FLength[LZWTableSize];
    uint8_t FStack[LZWPixelStackSize];

    static constexpr size_t GatherBytes = 16384;
};

bool TDecoder::Refill(int32_t Need) {
    // Keep the unread bytes, drop the rest.
    const size_t Keep = static_cast<size_t>(FBitPos >> 3);
    if (Keep > 0) {
        std::memmove(FBits, FBits + Keep, FBitsEnd - Keep);
        FBitsEnd -= Keep;
        FBitPos -= Keep * 8;
    }
    // Gather sub-blocks up to GatherBytes. A sub-block the data cannot hold in full is taken
    // only when its bits are needed now, so its warning comes when the code reaches it.
    size_t Count;
    while (FBitsEnd < GatherBytes &&
           FBlocks.Fetch(FBits + FBitsEnd, Count,
                         FBitsEnd * 8 < FBitPos + static_cast<uint64_t>(Need)))
        FBitsEnd += Count;
    FAvailBits = FBitsEnd * 8;
    if (FBitPos + static_cast<uint64_t>(Need) <= FAvailBits) return true;
    // The data holds no complete code any more. A code cut short by the terminator is not
    // completed from stale bytes: decoding stops there.
    if (FBlocks.TerminatorRead() && !FUnderrunReported) {
        FUnderrunReported = true;
        if (FWarn) FWarn(gifmsg::DecodeBitBufferUnderrun);
    }
    return false;
}

void TDecoder::ResetRoots() {
    std::memset(FPrefix, 0, sizeof(FPrefix));
    std::memset(FSuffix, 0, sizeof(FSuffix));
    for (int32_t i = 0; i < FClear; ++i) FSuffix[i] = static_cast<uint8_t>(i);
}

void TDecoder::Run(uint8_t* Pixels, int32_t Width, int32_t Height, bool Interlaced) {
    if (FInput.Pos >= FInput.Size) return; // no image data at all: nothing read, no warning
    const uint8_t RootBits = FInput.Data[FInput.Pos++];
    // The clear code must leave room in the 4096-entry tables for the end code and more.
    if (RootBits > MaxLZWMinCodeSize) RaiseGIFError(gifmsg::InvalidData);
    FRootBits = RootBits;
    FClear = 1 << RootBits;
    FEnd = FClear + 1;
    FSpace.Clear(FRootBits);
    ResetRoots();
    // Room for a whole sub-block past GatherBytes, and for the 4-byte load of the last code.
    FBitStore.assign(GatherBytes + MaxSubBlockLength + 8, 0);
    FBits = FBitStore.data();

    const uint32_t W = Width > 0 ? static_cast<uint32_t>(Width) : 0;
    const uint32_t H = Height > 0 ? static_cast<uint32_t>(Height) : 0;
    const uint64_t Total64 = Pixels ? uint64_t{W} * H : 0;
    // Two 16-bit sides always fit; anything larger is refused rather than wrapped.
    if (Total64 > 0xFFFFFFFFu) RaiseGIFError(gifmsg::InvalidImageDimensions);
    FSink.Pixels = Pixels;
    FSink.Width = W;
    FSink.Height = static_cast<int32_t>(H);
    FSink.Interlaced = Interlaced;
    FSink.Total = static_cast<uint32_t>(Total64);
    FSink.RowsLeft = Total64 ? H : 0;

    TStop Stop = stFull;
    if (Total64 == 0)
        Stop = stFull;
    else if (!Interlaced)
        Stop = DecodeCopying(Pixels, FSink.Total);
    else
        Stop = DecodeWalking(FClear, false, false);
    // Tolerated: sub-blocks after the end code or after the last pixel are skipped unread.
    if (Stop != stExhausted) FBlocks.SkipToTerminator();
}

TStop TDecoder::DecodeCopying(uint8_t* Out, uint32_t Total) {
    uint32_t Pos = 0;
    uint32_t PrevPos = 0;
    uint32_t PrevLen = 0;
    int32_t Prev = 0;
    TCodeSpace Space = FSpace;
    const int32_t Clear = FClear;
    const int32_t End = FEnd;
    const uint8_t* const Bits = FBits;
    uint64_t BitPos = FBitPos;
    uint64_t Avail = FAvailBits;
    bool AfterClear = false;
    int32_t Code = Clear; // decoding starts as after a clear code

    // A new entry: the previous string and the first pixel of the string just decoded.
    auto Define = [&](uint8_t First) {
        const int32_t New = Space.Take();
        if (New < 0) return;
        FOffset[New] = PrevPos;
        FLength[New] = static_cast<uint16_t>(PrevLen + 1);
        FPrefix[New] = static_cast<uint16_t>(Prev);
        FSuffix[New] = First;
    };

    for (;;) {
        if (Code == Clear) {
            Space.Clear(FRootBits);
            AfterClear = true;
        } else if (Code == End) {
            return stEndCode;
        } else if (Code < Clear) {
            Out[Pos] = static_cast<uint8_t>(Code);
            // The first code after a clear defines nothing.
            if (AfterClear)
                AfterClear = false;
            else
                Define(static_cast<uint8_t>(Code));
            Prev = Code;
            PrevPos = Pos;
            PrevLen = 1;
            if (++Pos == Total) return stFull;
        } else if (!AfterClear && Code < Space.NextFree) {
            const uint32_t Len = FLength[Code];
            if (Len >= Total - Pos) {
                CopyString(Out + Pos, Out + FOffset[Code], Total - Pos);
                return stFull;
            }
            CopyString(Out + Pos, Out + FOffset[Code], Len);
            Define(Out[Pos]);
            Prev = Code;
            PrevPos = Pos;
            PrevLen = Len;
            Pos += Len;
        } else if (!AfterClear && Code == Space.NextFree) {
            // The code being defined: the previous string plus its own first pixel.
            const uint32_t Len = PrevLen + 1;
            if (Len >= Total - Pos) {
                const uint32_t Room = Total - Pos;
                CopyString(Out + Pos, Out + PrevPos, std::min(PrevLen, Room));
                if (Room > PrevLen) Out[Pos + PrevLen] = Out[PrevPos];
                return stFull;
            }
            CopyString(Out + Pos, Out + PrevPos, PrevLen);
            Out[Pos + PrevLen] = Out[PrevPos];
            Define(Out[PrevPos]);
            Prev = Code;
            PrevPos = Pos;
            PrevLen = Len;
            Pos += Len;
        } else {
            // A code beyond the table, or a non-root code right after a clear: only malformed
            // data does this. Codes not defined since the clear read as zero entries.
            for (int32_t i = Space.NextFree; i < LZWTableSize; ++i) FPrefix[i] = 0, FSuffix[i] = 0;
            FSpace = Space;
            FPrevious = Prev;
            FFirstPixel = AfterClear ? 0 : Out[PrevPos];
            FBitPos = BitPos;
            FSink.Pos = Pos;
            const TStop Stop = DecodeWalking(Code, AfterClear, true);
            if (!FPendingClear) return Stop;
            FPendingClear = false;
            Pos = FSink.Pos;
            BitPos = FBitPos;
            Avail = FAvailBits;
            Code = Clear;
            continue;
        }
        Code = NextCode(Bits, BitPos, Avail, Space.Width);
        if (Code < 0) return stExhausted;
    }
}

TStop TDecoder::DecodeWalking(int32_t Code, bool AfterClear, bool ReturnOnClear) {
    TCodeSpace Space = FSpace;
    const uint8_t* const Bits = FBits;
    uint64_t BitPos = FBitPos;
    uint64_t Avail = FAvailBits;
    for (;;) {
        if (Code == FClear) {
            if (ReturnOnClear) {
                FPendingClear = true;
                FBitPos = BitPos;
                return stExhausted;
            }
            // Every string code reads as a zero entry until it is defined again.
            std::memset(FPrefix + FClear, 0, sizeof(FPrefix[0]) * (LZWTableSize - FClear));
            std::memset(FSuffix + FClear, 0, sizeof(FSuffix[0]) * (LZWTableSize - FClear));
            Space.Clear(FRootBits);
            AfterClear = true;
        } else if (Code == FEnd) {
            return stEndCode;
        } else if (AfterClear) {
            // The first code after a clear is taken as the pixel itself, root code or not.
            AfterClear = false;
            FFirstPixel = static_cast<uint8_t>(Code);
            FPrevious = Code;
            if (FSink.Put(&FFirstPixel, 1)) return stFull;
        } else {
            int32_t Top = LZWPixelStackSize;
            int32_t W = Code;
            if (Code >= Space.NextFree) {
                FStack[--Top] = FFirstPixel;
                W = FPrevious;
            }
            while (W >= FClear) {
                // A string longer than the stack can only come from entries that loop.
                if (Top == 0) RaiseGIFError(gifmsg::DecodeCircular);
                FStack[--Top] = FSuffix[W];
                if (FPrefix[W] == W) RaiseGIFError(gifmsg::DecodeCircular);
                W = FPrefix[W];
            }
            if (Top == 0) RaiseGIFError(gifmsg::DecodeCircular);
            FFirstPixel = FSuffix[W];
            FStack[--Top] = FFirstPixel;
            const int32_t New = Space.Take();
            if (New >= 0) {
                FPrefix[New] = static_cast<uint16_t>(FPrevious);
                FSuffix[New] = FFirstPixel;
            }
            FPrevious = Code;
            if (FSink.Put(FStack + Top, static_cast<uint32_t>(LZWPixelStackSize - Top)))
                return stFull;
        }
        Code = NextCode(Bits, BitPos, Avail, Space.Width);
        if (Code < 0) return stExhausted;
    }
}

} // namespace

void DecodeLZW(TByteInput& Input, uint8_t* Pixels, int32_t Width, int32_t Height, bool Interlaced,
               const TCodecWarning& Warn) {
    auto Decoder = std::make_unique<TDecoder>(Input, Warn);
    Decoder->Run(Pixels, Width, Height, Interlaced);
}

} // namespace mv
