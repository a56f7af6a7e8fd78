// Encoder base, hashed string table and the LZW compressor.
#include "gif/codec/GIFEncoder.h"

#include "gif/codec/GIFError.h"
#include "gif/codec/GIFLimits.h"
#include "gif/codec/Interlace.h"
#include "gif/codec/RLEEncoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace mv {

// ---------------------------------------------------------------------------
// THashTable

THashTable::THashTable() : FSlots(new uint32_t[HashTableSize]) {
    Reset();
}

THashTable::~THashTable() = default;

void THashTable::Reset() {
    std::memset(FSlots.get(), 0xFF, sizeof(uint32_t) * HashTableSize);
    FOverflowCount = 0;
}

void THashTable::Add(int32_t Key, int16_t Code) {
    int32_t Slot = KeySlot(Key);
    for (int32_t Probes = 0; Probes < MaxProbes; ++Probes) {
        if ((FSlots[Slot] >> 12) == (HashEmptySlot >> 12)) {
            Store(FSlots.get(), Slot, Key, Code);
            return;
        }
        Slot = NextSlot(Slot);
    }
    // Every slot this key's probe walk can reach is taken: keep the entry aside. The encoder
    // adds at most 4094 entries between resets, so the list never needs more room than that.
    if (!FOverflow) FOverflow.reset(new uint32_t[LZWTableSize]);
    if (FOverflowCount < LZWTableSize)
        FOverflow[FOverflowCount++] =
            (static_cast<uint32_t>(Key) << 12) | (static_cast<uint32_t>(Code) & 0xFFF);
}

// Kept out of line: the compressor's loop calls it almost never, and inlined there it costs
// the loop registers (measured).
[[gnu::noinline]] int16_t THashTable::FindOverflow(int32_t Key) const {
    const uint32_t Wanted = static_cast<uint32_t>(Key);
    for (int32_t i = 0; i < FOverflowCount; ++i)
        if ((FOverflow[i] >> 12) == Wanted) return static_cast<int16_t>(FOverflow[i] & 0xFFF);
    return -1;
}

// ---------------------------------------------------------------------------
// TGIFEncoder

TGIFEncoder::~TGIFEncoder() = default;

void TGIFEncoder::ColorError() {
    RaiseGIFError(gifmsg::InvalidColor);
}

void TGIFEncoder::Encode(const TByteSink& Sink, uint8_t BitsPerPixel, int32_t Width, int32_t Height,
                         bool Interlaced, const uint8_t* Pixels, int32_t ColorCount) {
    // Codes are at most 12 bits: the clear and end codes must fit below 4096.
    if (BitsPerPixel > MaxLZWMinCodeSize) RaiseGIFError(gifmsg::InvalidData);
    FColorCount = ColorCount;
    FRootBits = BitsPerPixel < 2 ? 2 : BitsPerPixel;
    FFrameWidth = Width;
    FFrameHeight = Height;
    FInterlaced = Interlaced;
    FPixels = Pixels;
    FStartCodeWidth = FRootBits + 1;

    Sink(&FRootBits, 1);

    FCodeWidth = FStartCodeWidth;
    FClearValue = static_cast<int16_t>(1 << FRootBits);
    FEndValue = static_cast<int16_t>(FClearValue + 1);
    FFirstFree = static_cast<int16_t>(FClearValue + 2);
    FBitBuffer = 0;
    FBitCount = 0;
    FJustCleared = false;
    FLeftInRow = Interlaced ? int64_t{Width} : int64_t{Width} * Height;
    FRow = 0;
    FPass = 0;
    FCursor = Pixels;

    TSubBlockWriter Blocks(Sink);
    FBlockWriter = &Blocks;
    try {
        if ((Pixels || FFeed) && Height > 0 && Width > 0) EncodePixels();
        EmitCode(FEndValue);
    } catch (...) {
        // The bytes buffered so far still go out; no terminator follows. An error of that
        // last write gives way to the one that stopped the encoding.
        FBlockWriter = nullptr;
        try {
            Blocks.Flush();
        } catch (...) {
        }
        throw;
    }
    FBlockWriter = nullptr;
    Blocks.Flush();
    const uint8_t Terminator = 0;
    Sink(&Terminator, 1);
}

void TGIFEncoder::EmitCode(int32_t Code) {
    PackCode(Code);
}

void TGIFEncoder::EmitClear() {
    FJustCleared = true;
    EmitCode(FClearValue);
}

bool TGIFEncoder::NextPixel() {
    if (--FLeftInRow > 0) return true;
    if (!FInterlaced) return false;
    FLeftInRow = FFrameWidth;
    if (!NextInterlacedRow(FRow, FPass, FFrameHeight)) return false;
    FCursor = FPixels + static_cast<int64_t>(FRow) * FFrameWidth;
    return true;
}

// ---------------------------------------------------------------------------
// TLZWEncoder
//
// The compressor keeps its state in locals: the bit accumulator, the code width and the
// dictionary walk stay in registers, and whole output bytes collect in a local buffer that goes
// to the sub-block writer in large pieces. The first clear code and the end code, which start
// and end the data with nothing in flight, go through the base class's EmitClear and EmitCode.
//
// The two dictionaries answer the same question, the code of the string (Prefix, Pixel) or 0
// (no string code is 0), so the codes emitted do not depend on which one is used.

static_assert(std::endian::native == std::endian::little,
              "the bit accumulator is stored as a little-endian word");

namespace {

// The hashed table: Find walks the key's probe sequence, and Add stores the key where that
// walk ended.
class THashedStrings {
public:
    int32_t Find(int32_t Prefix, uint32_t Pixel) {
        FKey = (Prefix << 8) | static_cast<int32_t>(Pixel);
        int32_t Found = THashTable::Probe(FSlots, FKey, FSlot, FAtEmpty);
        if (Found < 0 && !FAtEmpty) Found = FTable.FindOverflow(FKey);
        return Found < 0 ? 0 : Found;
    }
    // Adds the string Find missed last.
    void Add(int32_t, uint32_t, int32_t Code) {
        if (FAtEmpty)
            THashTable::Store(FSlots, FSlot, FKey, Code);
        else
            FTable.Add(FKey, static_cast<int16_t>(Code));
    }
    void Reset(int32_t, int32_t) { FTable.Reset(); }

private:
    THashTable FTable;
    uint32_t* FSlots = FTable.SlotData();
    int32_t FKey = 0;
    int32_t FSlot = 0;
    bool FAtEmpty = false;
};

// The dense table: the code of (Prefix, Pixel) at Row(Pixel)[Prefix]. A pixel's row of 4096
// codes is made, zeroed, when a string ending in it is first added; until then its row is the
// shared row of zeros, and so is the row of every value beyond the color count (such a pixel
// always misses, and the miss checks it). A reset zeros only the entries added since the last
// one, which the trail lists by code.
class TDenseStrings {
public:
    TDenseStrings() : FBlock(new uint16_t[(1 + 256) * size_t{LZWTableSize}]) {
        std::memset(FBlock.get(), 0, sizeof(uint16_t) * LZWTableSize);
        for (uint16_t*& Row : FRows) Row = FBlock.get();
    }
    int32_t Find(int32_t Prefix, uint32_t Pixel) const { return FRows[Pixel][Prefix]; }
    void Add(int32_t Prefix, uint32_t Pixel, int32_t Code) {
        uint16_t*& Row = FRows[Pixel];
        if (Row == FBlock.get()) {
            Row = FBlock.get() + size_t{LZWTableSize} * ++FRowsMade;
            std::memset(Row, 0, sizeof(uint16_t) * LZWTableSize);
        }
        Row[Prefix] = static_cast<uint16_t>(Code);
        FTrail[Code] = Row + Prefix;
    }
    // Forgets the codes FirstCode to NextCode - 1.
    void Reset(int32_t FirstCode, int32_t NextCode) {
        for (int32_t Code = FirstCode; Code < NextCode; ++Code) *FTrail[Code] = 0;
    }

private:
    // Row 0 is the row of zeros; the others are handed out in order. Rows not handed out are
    // never touched, so a frame of few colors keeps few pages.
    std::unique_ptr<uint16_t[]> FBlock;
    uint16_t* FRows[256];
    int32_t FRowsMade = 0;
    uint16_t* FTrail[LZWTableSize];
};

} // namespace

void TLZWEncoder::EncodePixels() {
    // The data starts with a clear code, at the start width, which it keeps.
    EmitClear();
    const int64_t Pixels = int64_t{FFrameWidth} * FFrameHeight;
    if (FDictionary == ldDense || (FDictionary == ldBySize && Pixels >= DenseTablePixels)) {
        auto Strings = std::make_unique<TDenseStrings>();
        Compress(*Strings);
    } else {
        auto Strings = std::make_unique<THashedStrings>();
        Compress(*Strings);
    }
}

template <class TDictionary> void TLZWEncoder::Compress(TDictionary& Strings) {
    constexpr size_t OutChunk = 16384;
    uint8_t Out[OutChunk + 16];
    size_t OutCount = 0;
    // Hand the bytes collected so far to the writer.
    auto FlushOut = [&] {
        if (OutCount) FBlockWriter->Write(Out, OutCount);
        OutCount = 0;
    };

    uint64_t Acc = FBitBuffer & ((1u << FBitCount) - 1);
    int32_t AccBits = FBitCount;
    int32_t CodeWidth = FCodeWidth;
    int32_t Ceiling = LargestCode(CodeWidth); // the largest code of the current width
    int32_t NextCode = FFirstFree;
    const int32_t StartWidth = FStartCodeWidth;
    const int32_t ClearValue = FClearValue;
    const uint32_t ColorCount = FColorCount < 0 ? 0u : static_cast<uint32_t>(FColorCount);

    // Packs one code. Then the width: back to the start width right after a clear code;
    // otherwise one bit more once the next string code has passed the ceiling (at 12 bits the
    // ceiling is 4096, which the next code never passes).
    auto Emit = [&](int32_t Code, bool Cleared) {
        Acc |= static_cast<uint64_t>(Code) << AccBits;
        AccBits += CodeWidth;
        std::memcpy(Out + OutCount, &Acc, 8);
        const int32_t Bytes = AccBits >> 3;
        OutCount += static_cast<size_t>(Bytes);
        Acc >>= Bytes * 8;
        AccBits &= 7;
        if (Cleared) {
            CodeWidth = StartWidth;
            Ceiling = LargestCode(CodeWidth);
        } else if (NextCode > Ceiling) {
            ++CodeWidth;
            Ceiling = CodeWidth == MaxLZWCodeBits ? LZWTableSize : LargestCode(CodeWidth);
        }
    };
    // Puts the local state back into the fields (the end code goes out through EmitCode).
    auto Store = [&] {
        FlushOut();
        FBitBuffer = static_cast<uint32_t>(Acc);
        FBitCount = AccBits;
        FCodeWidth = CodeWidth;
        FJustCleared = false;
    };

    // Rows in coding order: the whole frame as one stretch, the interlaced rows, or the
    // stretches a feed hands over.
    const int64_t Width = FFrameWidth;
    int32_t Pass = 0;
    int32_t Row = 0;
    int32_t FedRows = 0;
    // Asks the feed for its next stretch: sets P to its start and answers its end.
    auto Fetch = [&](const uint8_t*& Start) -> const uint8_t* {
        int32_t Rows = 0;
        try {
            Start = (*FFeed)(Rows);
        } catch (...) {
            Store();
            throw;
        }
        if (!Start || Rows <= 0) {
            Store();
            RaiseGIFError(gifmsg::InvalidData);
        }
        Rows = std::min(Rows, FFrameHeight - FedRows);
        FedRows += Rows;
        return Start + Width * Rows;
    };
    const uint8_t* P = FPixels;
    const uint8_t* End = FFeed         ? Fetch(P)
                         : FInterlaced ? FPixels + Width
                                       : FPixels + Width * FFrameHeight;

    const uint8_t First = *P++;
    if (First >= ColorCount) {
        Store();
        ColorError();
    }
    int32_t Prefix = First;
    for (;;) {
        for (; P < End; ++P) {
            const uint32_t C = *P;
            const int32_t Found = Strings.Find(Prefix, C);
            if (Found != 0) {
                Prefix = Found;
                continue;
            }
            // No string ends in a pixel beyond the colors, so such a pixel always comes here.
            if (C >= ColorCount) {
                Store();
                ColorError();
            }
            Emit(Prefix, false);
            if (NextCode >= LZWTableSize - 1) {
                // Table full: clear code at the current width, then back to the start width.
                Emit(ClearValue, true);
                Strings.Reset(ClearValue + 2, NextCode);
                NextCode = ClearValue + 2;
            } else {
                Strings.Add(Prefix, C, NextCode);
                ++NextCode;
            }
            Prefix = static_cast<int32_t>(C);
            if (OutCount >= OutChunk) FlushOut();
        }
        if (FFeed) {
            if (FedRows == FFrameHeight) break;
            End = Fetch(P);
            continue;
        }
        if (!FInterlaced || !NextInterlacedRow(Row, Pass, FFrameHeight)) break;
        P = FPixels + Row * Width;
        End = P + Width;
    }
    Emit(Prefix, false);
    Store();
}

void TLZWEncoder::EncodeFed(const TByteSink& Sink, uint8_t BitsPerPixel, int32_t Width,
                            int32_t Height, const TRowFeed& Feed, int32_t ColorCount) {
    struct TFeedGuard {
        const TRowFeed*& Field;
        ~TFeedGuard() { Field = nullptr; }
    } Guard{FFeed};
    FFeed = &Feed;
    Encode(Sink, BitsPerPixel, Width, Height, false, nullptr, ColorCount);
}

std::unique_ptr<TGIFEncoder> CreateGIFEncoder(TGIFCompressionMethod Method) {
    if (Method == cpRunLength) return std::make_unique<TRLEEncoder>();
    return std::make_unique<TLZWEncoder>();
}

} // namespace mv
