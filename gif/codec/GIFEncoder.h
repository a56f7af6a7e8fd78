// Encoders of GIF image data: the shared base (minimum code size byte, LSB-first bit packing,
// interlaced pixel order, data sub-blocks, terminator), the hashed string table and the LZW
// compressor. They hand their bytes to a sink; the document's frames write them to a stream
// (gif/GIFImageData.h).
#pragma once

#include "gif/codec/CompressionMethod.h"
#include "gif/codec/SubBlocks.h"
#include "platform/core/Classes.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace mv {

// ---------------------------------------------------------------------------
// Hashed string table of the LZW encoder.
//
// 8009 slots of 32 bits. A taken slot holds (Key shl 12) or Code: the key (prefix code shl 8 or
// pixel) in the upper 20 bits, the code in the lower 12. An empty slot is 0xFFFFFFFF; a slot is
// empty exactly when its upper 20 bits are all ones (no key reaches that: prefixes stay below
// 4095), so Reset is one byte fill.
//
// The probe step (NextSlot) doubles the slot modulo 8009, which walks one of two cycles of 4004
// slots (slot 0 leads into one of them). A cycle can in principle fill up with 6-bit or smaller
// frames; then Add keeps the entry in a small overflow list and Find searches it after a full
// walk of the cycle, so neither ever loops forever nor loses an entry. Which codes are found is
// all that reaches the output, so the coded bytes do not depend on where entries are kept.
inline constexpr int32_t HashTableSize = 8009;
inline constexpr uint32_t HashEmptySlot = 0xFFFFFFFFu;

inline int32_t KeySlot(int32_t Key) {
    return ((Key >> 4) ^ Key) % HashTableSize;
}
// Steps back by (8009 - Slot), by 1 from slot 0: so slot 0 leads to 8008, and any other slot S
// to 2S mod 8009.
inline int32_t NextSlot(int32_t Slot) {
    const int32_t Step = Slot == 0 ? 1 : HashTableSize - Slot;
    const int32_t S = Slot - Step;
    return S < 0 ? S + HashTableSize : S;
}

class THashTable : public TObject {
public:
    THashTable();
    ~THashTable() override;
    THashTable(const THashTable&) = delete;
    THashTable& operator=(const THashTable&) = delete;
    std::string ClassName() const override { return "THashTable"; }

    void Reset();
    void Add(int32_t Key, int16_t Code);
    // The code stored for Key, or -1.
    int16_t Find(int32_t Key) const {
        int32_t Slot;
        bool AtEmpty;
        const int32_t Code = Probe(FSlots.get(), Key, Slot, AtEmpty);
        if (Code >= 0 || AtEmpty) return static_cast<int16_t>(Code);
        return FindOverflow(Key);
    }

    // Walks Key's probe sequence in Slots (a table's SlotData) from KeySlot(Key): answers the
    // code stored for Key (Slot at its entry), or -1. After a miss, AtEmpty tells whether the
    // walk ended at an empty slot (Slot, where Store may put Key); if not, the walk met no
    // empty slot and Key may still be in the overflow list (FindOverflow).
    static int32_t Probe(const uint32_t* Slots, int32_t Key, int32_t& Slot, bool& AtEmpty) {
        Slot = KeySlot(Key);
        AtEmpty = false;
        for (int32_t Probes = 0; Probes < MaxProbes; ++Probes) {
            const uint32_t Entry = Slots[Slot];
            const uint32_t EntryKey = Entry >> 12;
            if (EntryKey == static_cast<uint32_t>(Key)) return static_cast<int32_t>(Entry & 0xFFF);
            if (EntryKey == (HashEmptySlot >> 12)) {
                AtEmpty = true;
                return -1;
            }
            Slot = NextSlot(Slot);
        }
        return -1;
    }
    // Puts Key with Code into Slot, the empty slot Probe answered for Key.
    static void Store(uint32_t* Slots, int32_t Slot, int32_t Key, int32_t Code) {
        Slots[Slot] = (static_cast<uint32_t>(Key) << 12) | (static_cast<uint32_t>(Code) & 0xFFF);
    }
    int16_t FindOverflow(int32_t Key) const;
    int32_t OverflowCount() const { return FOverflowCount; }
    // The slots, for the compressor's loop: it walks them with Probe and Store through a
    // pointer of its own, which the compiler keeps in a register.
    uint32_t* SlotData() { return FSlots.get(); }

    // A probe walk from any start has met every slot it can reach after this many steps.
    static constexpr int32_t MaxProbes = 4005;

private:
    std::unique_ptr<uint32_t[]> FSlots;
    // Entries whose probe cycle had no empty slot (at most a few dozen, only at low bit depths).
    std::unique_ptr<uint32_t[]> FOverflow;
    int32_t FOverflowCount = 0;
};

// ---------------------------------------------------------------------------
// Base of the frame data encoders. One object serves one Encode call.

// The pixels of a frame handed to an encoder a stretch of rows at a time, from the top, while
// they are still being made: each call answers the first pixel of the next stretch of whole
// rows (one byte per pixel, rows one after the other) and sets Rows to how many it holds. The
// stretch before is not read again once the next one is asked for. A stretch of no rows, or
// none at all, is refused with "Invalid GIF data"; the feed may raise to stop the coding.
using TRowFeed = std::function<const uint8_t*(int32_t& Rows)>;

class TGIFEncoder : public TObject {
public:
    ~TGIFEncoder() override;
    std::string ClassName() const override { return "TGIFEncoder"; }

    // Codes the image data of a Width x Height frame of one byte per pixel: the minimum code
    // size (BitsPerPixel, at least 2), the coded pixels in data sub-blocks, and the terminator.
    // Sink gets the minimum code size byte, each sub-block (length byte and data) as soon as
    // it is full, and the terminator, each in a call of its own; so the two single bytes are
    // the only one-byte calls. Every pixel must be below ColorCount ("Color not in color
    // table"; then the buffered bytes go out and the terminator does not). Without pixels, or
    // with a zero side, only the end code is coded. A BitsPerPixel above 11 is refused with
    // "Invalid GIF data", before anything is written.
    void Encode(const TByteSink& Sink, uint8_t BitsPerPixel, int32_t Width, int32_t Height,
                bool Interlaced, const uint8_t* Pixels, int32_t ColorCount);

    // (1 shl Bits) - 1
    static int16_t LargestCode(int32_t Bits) { return static_cast<int16_t>((1 << Bits) - 1); }

protected:
    TGIFEncoder() = default;

    virtual void EmitCode(int32_t Code);
    virtual void EmitClear();
    virtual void EncodePixels() = 0;

    // After the pixel at FCursor - 1: whether another follows (then FCursor points at it).
    bool NextPixel();
    // Raises "Color not in color table".
    [[noreturn]] static void ColorError();

    // Packs Code at FCodeWidth, least significant bit first (no width bookkeeping). The bits
    // stay in locals while whole bytes go out: a byte store may alias the fields.
    void PackCode(int32_t Code) {
        uint32_t Buffer = FBitCount > 0 ? (static_cast<uint32_t>(Code) << FBitCount) |
                                              (FBitBuffer & ((1u << FBitCount) - 1))
                                        : static_cast<uint32_t>(Code);
        int32_t Count = FBitCount + FCodeWidth;
        // After the end code the last byte goes out too, its unused high bits zero.
        const int32_t Keep = Code == FEndValue ? 0 : 7;
        while (Count > Keep) {
            FBlockWriter->PutByte(static_cast<uint8_t>(Buffer));
            Buffer >>= 8;
            Count -= 8;
        }
        FBitBuffer = Buffer;
        FBitCount = Count;
    }

    int32_t FColorCount = 0;
    uint8_t FRootBits = 0;
    int32_t FFrameWidth = 0;
    int32_t FFrameHeight = 0;
    bool FInterlaced = false;
    const uint8_t* FPixels = nullptr;
    TSubBlockWriter* FBlockWriter = nullptr; // alive during Encode
    uint32_t FBitBuffer = 0;
    int32_t FBitCount = 0;
    bool FJustCleared = false;
    const TRowFeed* FFeed = nullptr; // alive during EncodeFed
    int32_t FCodeWidth = 0;
    int32_t FStartCodeWidth = 0;
    int16_t FClearValue = 0;
    int16_t FEndValue = 0;
    int16_t FFirstFree = 0;
    const uint8_t* FCursor = nullptr;
    int64_t FLeftInRow = 0; // 64-bit: a whole frame's pixel count may pass 2^31
    int32_t FRow = 0;
    int32_t FPass = 0;
};

// True LZW: string codes from the clear code + 2 up to 4094; when 4094 is taken, the next miss
// emits its prefix and a clear code. Which dictionary finds the strings does not change a code:
// a frame of at least DenseTablePixels pixels uses a dense table (the code of each (prefix,
// pixel) string at a fixed place, one load per pixel, 8 KB per color the frame uses), a
// smaller one the hashed table above, whose 32 KB cost less than the dense rows there.
enum TLZWDictionary : uint8_t {
    ldBySize = 0, // dense from DenseTablePixels pixels on, hashed below
    ldHashed = 1,
    ldDense = 2,
};

class TLZWEncoder : public TGIFEncoder {
public:
    explicit TLZWEncoder(TLZWDictionary Dictionary = ldBySize) : FDictionary(Dictionary) {}
    std::string ClassName() const override { return "TLZWEncoder"; }

    // Codes a frame that is not interlaced as Encode does, its rows taken from Feed as they come
    // instead of from one block of pixels: the same bytes for the same pixels. Feed is asked
    // for stretches until Height rows have come (a longer last stretch is read only that far).
    void EncodeFed(const TByteSink& Sink, uint8_t BitsPerPixel, int32_t Width, int32_t Height,
                   const TRowFeed& Feed, int32_t ColorCount);

    static constexpr int64_t DenseTablePixels = 65536;

protected:
    void EncodePixels() override;

private:
    template <class TDictionary> void Compress(TDictionary& Dictionary);

    TLZWDictionary FDictionary;
};

// A new encoder for Method: cpRunLength gives the run-length encoder, any other value LZW.
std::unique_ptr<TGIFEncoder> CreateGIFEncoder(TGIFCompressionMethod Method);

} // namespace mv
