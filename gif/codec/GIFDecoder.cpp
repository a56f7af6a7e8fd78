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
// string S at offset P is the |S| + 1 pixels at P), and its first 8 pixels are kept in the
// entry as one word: a string of up to 8 pixels is one 8-byte store, a longer one that store
// and 16-byte copies from the frame buffer. These stores may run up to 15 bytes past the
// string; the next string overwrites them, and where decoding stops they get the fill value
// back. Interlaced frames, and table states that only malformed data produces (a code beyond
// the next free one, or a non-root code right after a clear), go through the table walk with
// its pixel stack, which decodes exactly the same way on any data. The walk counts table
// entries with TCodeSpace; the copying decoder counts them the same way in TCopyState, whose
// fast loop runs in a function of its own so that its state stays in registers, and hands
// its table over when it gives way to the walk.
#include "gif/codec/GIFDecoder.h"

#include "gif/codec/GIFError.h"
#include "gif/codec/GIFLimits.h"
#include "gif/codec/Interlace.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>

namespace mv {

static_assert(std::endian::native == std::endian::little,
              "codes are taken from the bit buffer as little-endian words");

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MV_DECODER_EXTENSIONS 1
#endif

std::atomic<bool> GExtensionsAllowed{true};

// Whether the fast loop may run its AVX2 and BMI2 build: allowed, and the processor has them.
bool UseExtensions() {
#ifdef MV_DECODER_EXTENSIONS
    static const bool Present = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                                __builtin_cpu_supports("bmi2");
    return Present && GExtensionsAllowed.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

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

// Where the copying decoder stands between codes.
struct TCopyState {
    uint64_t BitPos = 0; // the next unread bit in the bit buffer
    uint64_t Avail = 0;  // bits in the bit buffer
    uint32_t Pos = 0;    // pixels decoded
    // The code space as TCodeSpace counts it: the next free code (4096 once the table is full;
    // entry 4096 is then the spare one that takes what is no longer added), 2^Width (when
    // full, a value no code reaches), and 1 while codes are added.
    uint32_t NextFree = 0;
    uint32_t Limit = 0;
    uint32_t Width = 0;
    uint32_t Mask = 0;
    uint32_t Grow = 0;
    // The string decoded last: its length and first 8 pixels.
    uint32_t PrevLen = 0;
    uint64_t PrevHead = 0;

    void ClearSpace(int32_t RootBits) {
        Width = static_cast<uint32_t>(RootBits) + 1;
        Limit = 2u << RootBits;
        NextFree = (1u << RootBits) + 2;
        Mask = (1u << Width) - 1;
        Grow = 1;
    }
    // The width grows when the next free code reaches 2^width; at 4096 the table is full.
    void Widen() {
        if (Limit < static_cast<uint32_t>(LZWTableSize)) {
            Limit *= 2;
            ++Width;
            Mask = (1u << Width) - 1;
        } else {
            Grow = 0;
            Limit = ~0u;
        }
    }
    TCodeSpace Space() const {
        return {static_cast<int32_t>(NextFree),
                static_cast<int32_t>(std::min<uint32_t>(Limit, LZWTableSize)),
                static_cast<int32_t>(Width)};
    }
};

// The head of a string of Len pixels whose first 8 are in Head, with pixel First added at its
// end (a string of 8 or more keeps its head).
inline uint64_t ExtendHead(uint64_t Head, uint32_t Len, uint64_t First) {
    return Len < 8 ? Head | First << (8 * Len) : Head;
}

class TDecoder {
    static constexpr size_t GatherBytes = 16384;

public:
    TDecoder(TByteInput& Input, const TCodecWarning& Warn)
        : FInput(Input), FWarn(Warn), FBlocks(Input, Warn), FExtended(UseExtensions()) {}

    void Run(uint8_t* Pixels, int32_t Width, int32_t Height, bool Interlaced, int32_t Fill);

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

    // The next code at S's bit position, or -1 when the data holds no whole code any more.
    int32_t ReadCode(TCopyState& S) {
        if (S.BitPos + S.Width > S.Avail) {
            FBitPos = S.BitPos;
            if (!Refill(static_cast<int32_t>(S.Width))) return -1;
            S.BitPos = FBitPos;
            S.Avail = FAvailBits;
        }
        uint32_t Word;
        std::memcpy(&Word, FBits + (S.BitPos >> 3), 4);
        const uint32_t Code = (Word >> (S.BitPos & 7)) & S.Mask;
        S.BitPos += S.Width;
        return static_cast<int32_t>(Code);
    }
    // Sets Pos to the pixels decoded (those past it may have been overrun by 16 bytes).
    TStop DecodeCopying(uint8_t* Pixels, uint32_t Total, uint32_t& Pos);
    // The copying decoder's fast loop: codes whose strings end before FastLimit, with the bit
    // buffer holding them. Answers the first code it does not take (read already), or -2 when
    // the bit buffer needs a refill first.
    int32_t CopyCodes(uint8_t* Out, uint32_t FastLimit, TCopyState& S);
    // The same loop compiled twice: for any x86-64 processor, and for those with AVX2 and BMI2
    // (shifts by any register, a bit-field extract in one instruction: about 15 % faster).
    int32_t CopyCodesInline(uint8_t* Out, uint32_t FastLimit, TCopyState& S);
    int32_t CopyCodesPlain(uint8_t* Out, uint32_t FastLimit, TCopyState& S);
#ifdef MV_DECODER_EXTENSIONS
    int32_t CopyCodesExtended(uint8_t* Out, uint32_t FastLimit, TCopyState& S);
#endif
    // Puts the first N pixels of the string of code C, whose head is Head, at Out + Pos and
    // nothing past them (N <= its length).
    void PutExact(uint8_t* Out, uint32_t Pos, uint32_t C, uint32_t N, uint64_t Head);
    // The entry being defined (S.NextFree, or the spare one) is the previous string plus the
    // first pixel of string C, whose head is EHead: its head is written, and the head of string
    // C answered (when C is that entry, its head has just been made).
    uint64_t DefineHead(const TCopyState& S, uint32_t C, uint64_t EHead) {
        const uint64_t First =
            C == S.NextFree ? static_cast<uint8_t>(S.PrevHead) : static_cast<uint8_t>(EHead);
        const uint64_t NewHead = ExtendHead(S.PrevHead, S.PrevLen, First);
        FHeads[S.NextFree] = NewHead;
        return C == S.NextFree ? NewHead : EHead;
    }
    // After string C (Len pixels, first 8 in Head) has gone out at S.Pos: the entry counts, and
    // the next one gets the offset, length and prefix of the previous string plus one pixel.
    void Advance(TCopyState& S, uint32_t C, uint32_t Len, uint64_t Head) {
        S.NextFree += S.Grow;
        if (S.NextFree >= S.Limit) S.Widen();
        DefineTail(S.NextFree, S.Pos, Len + 1, C);
        S.PrevLen = Len;
        S.PrevHead = Head;
        S.Pos += Len;
    }
    void DefineTail(uint32_t Code, uint32_t Offset, uint32_t Length, uint32_t Prefix) {
        FOffsets[Code] = Offset;
        FLengths[Code] = static_cast<uint16_t>(Length);
        FCodePrefix[Code] = static_cast<uint16_t>(Prefix);
    }
    template <bool Full>
    [[gnu::always_inline]] int32_t CopyRun(uint8_t* Out, uint32_t FastLimit, TCopyState& State);
    // Hands the table over to the table walk: prefixes and last pixels of the codes below
    // NextFree, zero entries above.
    void ToWalk(const uint8_t* Out, const TCodeSpace& Space);
    // Table walk from Code on. With ReturnOnClear it stops before a clear code (answering
    // stExhausted with FPendingClear set), so the copying decoder can take over again.
    TStop DecodeWalking(int32_t Code, bool AfterClear, bool ReturnOnClear);

    TByteInput& FInput;
    const TCodecWarning& FWarn;
    TSubBlockReader FBlocks;
    const bool FExtended;
    TPixelSink FSink;

    // Bit buffer: payload bytes of the sub-blocks read so far, from the first unread one.
    // (Room for a whole sub-block past GatherBytes, and for the 4-byte load of the last code.)
    uint8_t FBits[GatherBytes + MaxSubBlockLength + 8];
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

    // Table walk: each string code's prefix code and last pixel.
    uint16_t FPrefix[LZWTableSize];
    uint8_t FSuffix[LZWTableSize];
    uint8_t FStack[LZWPixelStackSize];
    // Copying decoder: an entry per code, and one more that takes the entry a full table no
    // longer adds: the string's first 8 pixels (the first in the low byte; zeros past the end
    // of a shorter string), its length, and, for a string code, where its pixels lie in the
    // frame buffer and its prefix code. Apart, so that each is found by scaling the code, and
    // the fast loop's reads (heads and lengths) fit the first-level cache.
    uint64_t FHeads[LZWTableSize + 1];
    uint16_t FLengths[LZWTableSize + 1];
    uint32_t FOffsets[LZWTableSize + 1];
    uint16_t FCodePrefix[LZWTableSize + 1];
    // The value of pixels the data does not reach; Run restores it where the copying decoder's
    // stores ran past the last string.
    uint8_t FFill = 0;
};

[[gnu::noinline]] bool TDecoder::Refill(int32_t Need) {
    // Keep the unread bytes, drop the rest.
    const size_t Keep = static_cast<size_t>(FBitPos >> 3);
    if (Keep > 0) {
        std::memmove(FBits, FBits + Keep, FBitsEnd - Keep);
        FBitsEnd -= Keep;
        FBitPos -= Keep * 8;
    }
    // Gather sub-blocks up to GatherBytes. A sub-block the data cannot hold in full is taken
    // only when its bits are needed now, so its warning comes when the code reaches it.
    if (FBitsEnd < GatherBytes)
        FBitsEnd += FBlocks.FetchWhole(FBits + FBitsEnd, GatherBytes - FBitsEnd);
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

void TDecoder::Run(uint8_t* Pixels, int32_t Width, int32_t Height, bool Interlaced, int32_t Fill) {
    const uint32_t W = Width > 0 ? static_cast<uint32_t>(Width) : 0;
    const uint32_t H = Height > 0 ? static_cast<uint32_t>(Height) : 0;
    const uint64_t Total64 = Pixels ? uint64_t{W} * H : 0;
    // Two 16-bit sides always fit; anything larger is refused rather than wrapped.
    if (Total64 > 0xFFFFFFFFu) RaiseGIFError(gifmsg::InvalidImageDimensions);
    const uint32_t Total = static_cast<uint32_t>(Total64);
    // A buffer handed over filled keeps its value where the data does not reach; one handed
    // over as it is gets Fill there: all of it up front for the walk, the rest at the end
    // for the copying decoder.
    const bool Filled = Fill < 0;
    FFill = Filled ? (Total ? Pixels[0] : 0) : static_cast<uint8_t>(Fill);
    if (!Filled && Total && Interlaced) std::memset(Pixels, FFill, Total);
    uint32_t Pos = 0;
    // Whatever ends the copying decoder, the pixels from Pos on get the fill value: all of
    // them, or those its stores may have run over.
    auto FillRest = [&] {
        if (Interlaced || Pos >= Total) return;
        const uint32_t Over = Filled ? std::min<uint32_t>(Total - Pos, 16) : Total - Pos;
        std::memset(Pixels + Pos, FFill, Over);
    };
    if (FInput.Pos >= FInput.Size) { // no image data at all: nothing read, no warning
        FillRest();
        return;
    }
    const uint8_t RootBits = FInput.Data[FInput.Pos++];
    // The clear code must leave room in the 4096-entry tables for the end code and more.
    if (RootBits > MaxLZWMinCodeSize) {
        FillRest();
        RaiseGIFError(gifmsg::InvalidData);
    }
    FRootBits = RootBits;
    FClear = 1 << RootBits;
    FEnd = FClear + 1;
    FSpace.Clear(FRootBits);
    ResetRoots();
    std::memset(FBits, 0, sizeof(FBits));

    FSink.Pixels = Pixels;
    FSink.Width = W;
    FSink.Height = static_cast<int32_t>(H);
    FSink.Interlaced = Interlaced;
    FSink.Total = Total;
    FSink.RowsLeft = Total ? H : 0;

    TStop Stop = stFull;
    try {
        if (Total == 0)
            Stop = stFull;
        else if (!Interlaced)
            Stop = DecodeCopying(Pixels, Total, Pos);
        else
            Stop = DecodeWalking(FClear, false, false);
    } catch (...) {
        FillRest();
        throw;
    }
    FillRest();
    // Tolerated: sub-blocks after the end code or after the last pixel are skipped unread.
    if (Stop != stExhausted) FBlocks.SkipToTerminator();
}

[[gnu::noinline]] void TDecoder::PutExact(uint8_t* Out, uint32_t Pos, uint32_t C, uint32_t N,
                                          uint64_t Head) {
    const uint32_t Length = FLengths[C];
    const uint32_t Offset = FOffsets[C];
    if (Length <= 8) {
        std::memcpy(Out + Pos, &Head, N);
        return;
    }
    // A string is the pixels at its offset, but for the entry being defined its last pixel
    // is not there yet: it is the string's first.
    const uint32_t There = Offset + Length <= Pos ? N : std::min<uint32_t>(N, Length - 1u);
    std::memmove(Out + Pos, Out + Offset, There);
    if (There < N) Out[Pos + There] = static_cast<uint8_t>(Head);
}

void TDecoder::ToWalk(const uint8_t* Out, const TCodeSpace& Space) {
    for (int32_t i = FEnd + 1; i < Space.NextFree; ++i) {
        FPrefix[i] = FCodePrefix[i];
        FSuffix[i] = Out[FOffsets[i] + FLengths[i] - 1u];
    }
    for (int32_t i = std::max(Space.NextFree, FEnd + 1); i < LZWTableSize; ++i)
        FPrefix[i] = 0, FSuffix[i] = 0;
}

// Copies N bytes in 16-byte pieces, each loaded before it is stored: Src + N <= Dest + 16 and
// Dest + N + 15 within the buffer. Bytes past N are overwritten with whatever the pieces hold.
static inline void CopyPieces(uint8_t* Dest, const uint8_t* Src, uint32_t N) {
    for (uint32_t i = 0; i < N; i += 16) {
        uint8_t Piece[16];
        std::memcpy(Piece, Src + i, 16);
        std::memcpy(Dest + i, Piece, 16);
    }
}

// The copying decoder's fast loop over State, with everything it uses in locals so that the
// compiler keeps it in registers. While the table grows, each code defines entry NextFree
// (the head now, the offset, length and prefix of the next one after it); the loop answers
// -3 when that fills the table. Once it is full (Full), codes define nothing: the entry
// NextFree is then the spare one, which gets the offset, length and prefix of the last string
// on the way out, as if each code had defined it.
template <bool Full>
[[gnu::always_inline]] inline int32_t TDecoder::CopyRun(uint8_t* const Out, const uint32_t FastLimit,
                                                        TCopyState& State) {
    uint64_t BitPos = State.BitPos;
    // While the bit position is at most BitLimit, a whole code of any width is there.
    const uint64_t BitLimit = State.Avail >= MaxLZWCodeBits ? State.Avail - MaxLZWCodeBits : 0;
    uint32_t Width = Full ? MaxLZWCodeBits : State.Width;
    uint32_t NextFree = State.NextFree;
    size_t Pos = State.Pos; // 64 bits wide for addressing
    uint32_t PrevLen = State.PrevLen;
    uint64_t PrevHead = State.PrevHead;
    uint32_t PrevCode = Full ? FCodePrefix[NextFree] : 0;
    int32_t Code = -2;
    while (BitPos <= BitLimit) {
        uint32_t Word;
        std::memcpy(&Word, FBits + (BitPos >> 3), 4);
        const uint32_t C = (Word >> (BitPos & 7)) & ((1u << Width) - 1);
        BitPos += Width;
        const uint64_t EHead = FHeads[C];
        const uint32_t Len = FLengths[C];
        // Codes beyond the table, the clear and end codes (length 0), and strings that reach
        // FastLimit are the caller's. (Pos < FastLimit holds throughout.)
        if ((!Full && C > NextFree) || Len - 1 >= FastLimit - static_cast<uint32_t>(Pos) - 1) {
            Code = static_cast<int32_t>(C);
            break;
        }
        uint64_t Head = EHead;
        if constexpr (!Full) {
            // The entry being defined is the previous string plus this one's first pixel;
            // when this string is that entry, its first pixel is the previous string's.
            const uint64_t First = C == NextFree ? static_cast<uint8_t>(PrevHead)
                                                 : static_cast<uint8_t>(EHead);
            const uint64_t NewHead = ExtendHead(PrevHead, PrevLen, First);
            FHeads[NextFree] = NewHead;
            if (C == NextFree) Head = NewHead;
        }
        std::memcpy(Out + Pos, &Head, 8);
        // The pixels after the head. The string being defined ends with its own first pixel,
        // which the head store has just put where the copy reads it.
        if (Len > 8) CopyPieces(Out + Pos + 8, Out + FOffsets[C] + 8, Len - 8);
        PrevLen = Len;
        PrevHead = Head;
        if constexpr (Full) {
            PrevCode = C;
        } else {
            // The width grows when the next free code reaches 2^width; at 4096 the table is
            // full.
            ++NextFree;
            DefineTail(NextFree, static_cast<uint32_t>(Pos), Len + 1, C);
            if (NextFree >> Width) {
                if (Width == MaxLZWCodeBits) {
                    Pos += Len;
                    Code = -3;
                    break;
                }
                ++Width;
            }
        }
        Pos += Len;
    }
    State.BitPos = BitPos;
    State.Pos = static_cast<uint32_t>(Pos);
    State.PrevLen = PrevLen;
    State.PrevHead = PrevHead;
    if constexpr (Full) {
        DefineTail(NextFree, static_cast<uint32_t>(Pos) - PrevLen, PrevLen + 1, PrevCode);
    } else {
        State.NextFree = NextFree;
        State.Width = Width;
        State.Mask = (1u << Width) - 1;
        State.Limit = 1u << Width;
        if (Code == -3) {
            State.Grow = 0;
            State.Limit = ~0u;
        }
    }
    return Code;
}

[[gnu::always_inline]] inline int32_t TDecoder::CopyCodesInline(uint8_t* const Out,
                                                                 const uint32_t FastLimit,
                                                                 TCopyState& State) {
    if (State.Grow) {
        const int32_t Code = CopyRun<false>(Out, FastLimit, State);
        if (Code != -3) return Code;
        if (State.Pos >= FastLimit) return -2;
    }
    return CopyRun<true>(Out, FastLimit, State);
}

[[gnu::noinline]] int32_t TDecoder::CopyCodesPlain(uint8_t* Out, uint32_t FastLimit,
                                                   TCopyState& State) {
    return CopyCodesInline(Out, FastLimit, State);
}

#ifdef MV_DECODER_EXTENSIONS
[[gnu::noinline, gnu::target("avx2,bmi,bmi2")]] int32_t
TDecoder::CopyCodesExtended(uint8_t* Out, uint32_t FastLimit, TCopyState& State) {
    return CopyCodesInline(Out, FastLimit, State);
}
#endif

int32_t TDecoder::CopyCodes(uint8_t* Out, uint32_t FastLimit, TCopyState& State) {
#ifdef MV_DECODER_EXTENSIONS
    if (FExtended) return CopyCodesExtended(Out, FastLimit, State);
#endif
    return CopyCodesPlain(Out, FastLimit, State);
}

TStop TDecoder::DecodeCopying(uint8_t* Out, uint32_t Total, uint32_t& OutPos) {
    TCopyState S;
    S.BitPos = FBitPos;
    S.Avail = FAvailBits;
    // The position goes back to OutPos however this ends.
    struct TPutBack {
        uint32_t& Target;
        const TCopyState& State;
        ~TPutBack() { Target = State.Pos; }
    } PutBack{OutPos, S};
    const uint32_t Clear = static_cast<uint32_t>(FClear);
    const uint32_t End = static_cast<uint32_t>(FEnd);
    for (uint32_t r = 0; r < Clear; ++r) {
        FHeads[r] = r & 0xFF;
        DefineTail(r, 0, 1, 0);
    }
    // The clear and end codes have no string: length 0 sends them out of the fast loop.
    for (const uint32_t Code : {Clear, End}) {
        FHeads[Code] = 0;
        DefineTail(Code, 0, 0, 0);
    }
    // A string starting before FastLimit leaves room for 16 more bytes after its start.
    const uint32_t FastLimit = Total >= 16 ? Total - 15 : 0;

    // Hands over to the table walk at Code (see DecodeWalking) and answers its stop; when the
    // walk met a clear code, answers true with Code the clear code, and copying goes on.
    auto Walk = [&](int32_t& Code, bool AfterClear, TStop& Stop) {
        const TCodeSpace Space = S.Space();
        ToWalk(Out, Space);
        FSpace = Space;
        FPrevious = static_cast<int32_t>(FCodePrefix[S.NextFree]);
        FFirstPixel = static_cast<uint8_t>(S.PrevHead);
        FBitPos = S.BitPos;
        // The walk stores exactly, from S.Pos on: what the copying stores ran over stays
        // within 16 bytes of wherever decoding ends, where Run puts the fill back.
        FSink.Pos = S.Pos;
        try {
            Stop = DecodeWalking(Code, AfterClear, true);
        } catch (...) {
            S.Pos = FSink.Pos;
            throw;
        }
        S.Pos = FSink.Pos;
        if (!FPendingClear) return false;
        FPendingClear = false;
        S.BitPos = FBitPos;
        S.Avail = FAvailBits;
        Code = static_cast<int32_t>(Clear);
        return true;
    };

    int32_t Code = static_cast<int32_t>(Clear); // decoding starts as after a clear code
    for (;;) {
        // A clear code (or the start): the next code is a root, written as it is.
        while (static_cast<uint32_t>(Code) == Clear) {
            S.ClearSpace(FRootBits);
            Code = ReadCode(S);
        }
        if (Code < 0) return stExhausted;
        if (static_cast<uint32_t>(Code) == End) return stEndCode;
        if (static_cast<uint32_t>(Code) > Clear) {
            // Only malformed data has a string code here.
            TStop Stop;
            if (Walk(Code, true, Stop)) continue;
            return Stop;
        }
        Out[S.Pos] = static_cast<uint8_t>(Code);
        S.PrevLen = 1;
        S.PrevHead = static_cast<uint8_t>(Code);
        FHeads[S.NextFree] = 0;
        DefineTail(S.NextFree, S.Pos, 2, static_cast<uint32_t>(Code));
        if (++S.Pos == Total) return stFull;

        for (;;) {
            Code = S.Pos < FastLimit ? CopyCodes(Out, FastLimit, S) : -2;
            if (Code == -2) Code = ReadCode(S);
            if (Code < 0) return stExhausted;
            const uint32_t C = static_cast<uint32_t>(Code);
            if (C - Clear <= 1 || C > S.NextFree) break; // clear, end, or beyond the table
            // A string the fast loop left: it reaches the end of the frame or close to it.
            const uint32_t Length = FLengths[C];
            const uint64_t Head = DefineHead(S, C, FHeads[C]);
            const uint32_t N = std::min<uint32_t>(Length, Total - S.Pos);
            PutExact(Out, S.Pos, C, N, Head);
            if (N == Total - S.Pos) {
                S.Pos = Total;
                return stFull;
            }
            Advance(S, C, Length, Head);
        }
        if (static_cast<uint32_t>(Code) == End) return stEndCode;
        if (static_cast<uint32_t>(Code) == Clear) continue;
        // A code beyond the table: only malformed data does this. Codes not defined since the
        // clear read as zero entries.
        TStop Stop;
        if (Walk(Code, false, Stop)) continue;
        return Stop;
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

void AllowDecoderExtensions(bool Allow) {
    GExtensionsAllowed.store(Allow, std::memory_order_relaxed);
}

void DecodeLZW(TByteInput& Input, uint8_t* Pixels, int32_t Width, int32_t Height, bool Interlaced,
               const TCodecWarning& Warn, int32_t Fill) {
    std::unique_ptr<TDecoder> Decoder;
    try {
        Decoder = std::make_unique<TDecoder>(Input, Warn);
    } catch (...) {
        // Even so, every pixel has its fill value.
        if (Fill >= 0 && Pixels && Width > 0 && Height > 0)
            std::memset(Pixels, Fill, size_t{static_cast<uint32_t>(Width)} * Height);
        throw;
    }
    Decoder->Run(Pixels, Width, Height, Interlaced, Fill);
}

} // namespace mv
