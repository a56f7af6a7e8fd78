// Writes small enhanced and Windows metafiles record by record, for tests, benchmarks and
// fuzz seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace mv::testing {

// Collects bytes in memory; every multi-byte value is written little-endian.
class TByteWriter {
public:
    std::vector<uint8_t> Bytes;
    void U8(uint8_t V) { Bytes.push_back(V); }
    // The low byte comes first, and U32 writes the low half first, so U32(0x01020304) gives the
    // bytes 04 03 02 01.
    void U16(uint16_t V) { U8(V & 0xFF), U8(V >> 8); }
    void U32(uint32_t V) { U16(V & 0xFFFF), U16(V >> 16); }
    // memcpy copies the float's bit pattern into an integer without breaking aliasing rules.
    void F32(float F) {
        uint32_t V;
        std::memcpy(&V, &F, 4);
        U32(V);
    }
    // Padding is measured from the start of Bytes, so it aligns a field only when the writer
    // itself began aligned.
    void Pad4() {
        while (Bytes.size() % 4) U8(0);
    }
    // Overwrites four bytes that are already written, low byte first; At + 3 must lie inside
    // Bytes.
    void Put32(size_t At, uint32_t V) {
        for (int i = 0; i < 4; ++i) Bytes[At + i] = static_cast<uint8_t>(V >> (8 * i));
    }
};

// A bottom-up 24-bit DIB (BITMAPINFOHEADER, then the bits), rows given top first as
// 0x00RRGGBB pixels.
inline void WriteDib24(TByteWriter& W, int Width, const std::vector<std::vector<uint32_t>>& Rows,
                       std::vector<uint8_t>* BitsOut = nullptr) {
    // Each row must hold at least Width pixels.
    int Height = static_cast<int>(Rows.size());
    TByteWriter Bits;
    // The last row given is written first, which makes the DIB bottom-up and its height positive.
    for (int y = Height - 1; y >= 0; --y) {
        for (int x = 0; x < Width; ++x) {
            uint32_t C = Rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
            // Each pixel is stored as blue, green, red.
            Bits.U8(C & 0xFF), Bits.U8((C >> 8) & 0xFF), Bits.U8((C >> 16) & 0xFF);
        }
        // Each row is padded to 4 bytes, so a width of 3 gives 9 bytes padded to 12; because every
        // row ends aligned, the padding on Bits always falls at a row boundary.
        Bits.Pad4();
    }
    // The 40-byte header holds its own size, the width and the height, then 1 plane, 24 bits, no
    // compression, the byte count of the bits, and four zero fields.
    W.U32(40), W.U32(static_cast<uint32_t>(Width)), W.U32(static_cast<uint32_t>(Height));
    W.U16(1), W.U16(24), W.U32(0), W.U32(static_cast<uint32_t>(Bits.Bytes.size()));
    W.U32(0), W.U32(0), W.U32(0), W.U32(0);
    // With BitsOut the bits are returned separately and W holds only the header, which lets
    // StretchDib place the header and the bits at offsets of its own.
    if (BitsOut)
        *BitsOut = Bits.Bytes;
    else
        W.Bytes.insert(W.Bytes.end(), Bits.Bytes.begin(), Bits.Bytes.end());
}

// Enhanced metafile at 96 pixels per inch: the reference device is 960 x 960 pixels on
// 254 x 254 mm, and the frame is Width x Height pixels (exact for multiples of 48).
class TEmfBuilder {
public:
    // The header is 88 bytes; the bounds rectangle is inclusive, and the frame is given in
    // hundredths of a millimetre, truncated: a width of 100 gives 254000 / 96 = 2645.
    TEmfBuilder(int Width, int Height, uint16_t Handles = 16) {
        W.U32(1), W.U32(88);
        W.U32(0), W.U32(0), W.U32(static_cast<uint32_t>(Width - 1)),
            W.U32(static_cast<uint32_t>(Height - 1));
        W.U32(0), W.U32(0);
        W.U32(static_cast<uint32_t>(Width * 2540 / 96)),
            W.U32(static_cast<uint32_t>(Height * 2540 / 96));
        // The total byte count at offset 48 and the record count at offset 52 are written as zero
        // here and filled in by Finish.
        W.U32(0x464D4520), W.U32(0x10000), W.U32(0), W.U32(0);
        W.U16(Handles), W.U16(0), W.U32(0), W.U32(0), W.U32(0);
        W.U32(960), W.U32(960), W.U32(254), W.U32(254);
        // The header counts as the first record.
        Records = 1;
    }

    // A record of 32-bit fields.
    TEmfBuilder& Rec(uint32_t Type, std::initializer_list<int32_t> Fields) {
        // The size is 8 bytes for type and size plus 4 per field.
        W.U32(Type), W.U32(static_cast<uint32_t>(8 + 4 * Fields.size()));
        for (int32_t F : Fields) W.U32(static_cast<uint32_t>(F));
        ++Records;
        return *this;
    }
    // A record with raw bytes after type and size (padded to 4).
    TEmfBuilder& Raw(uint32_t Type, const std::vector<uint8_t>& Body) {
        // Size is rounded up to 4, so a 5-byte body gives 13, then 16; every earlier record keeps
        // W aligned, so Pad4 adds exactly the difference.
        size_t Size = (8 + Body.size() + 3) & ~size_t{3};
        W.U32(Type), W.U32(static_cast<uint32_t>(Size));
        W.Bytes.insert(W.Bytes.end(), Body.begin(), Body.end());
        W.Pad4();
        ++Records;
        return *this;
    }

    // The fields are written in order: index, style, width, a zero, then the color.
    TEmfBuilder& Pen(uint32_t Index, int Width, uint32_t ColorRef, int Style = 0) {
        return Rec(38,
                   {static_cast<int32_t>(Index), Style, Width, 0, static_cast<int32_t>(ColorRef)});
    }
    TEmfBuilder& Brush(uint32_t Index, int Style, uint32_t ColorRef, int Hatch = 0) {
        return Rec(39, {static_cast<int32_t>(Index), Style, static_cast<int32_t>(ColorRef), Hatch});
    }
    TEmfBuilder& Select(uint32_t Index) { return Rec(37, {static_cast<int32_t>(Index)}); }
    TEmfBuilder& Ellipse(int L, int T, int R, int B) { return Rec(42, {L, T, R, B}); }
    TEmfBuilder& Rectangle(int L, int T, int R, int B) { return Rec(43, {L, T, R, B}); }
    // Four zero bounds fields, the point count, then x and y for each point as 32-bit values, so
    // three points give 8 + 4 * 11 = 52 bytes.
    TEmfBuilder& Points(uint32_t Type, const std::vector<std::pair<int, int>>& Pts) {
        std::vector<int32_t> F{0, 0, 0, 0, static_cast<int32_t>(Pts.size())};
        for (auto [x, y] : Pts) F.push_back(x), F.push_back(y);
        W.U32(Type), W.U32(static_cast<uint32_t>(8 + 4 * F.size()));
        for (int32_t V : F) W.U32(static_cast<uint32_t>(V));
        ++Records;
        return *this;
    }
    TEmfBuilder& Font(uint32_t Index, int Height, const std::u16string& Face, int Escapement = 0,
                      int Weight = 400, int Charset = 1) {
        // 12 bytes for type, size and index, then 92: height, a zero width, escapement written
        // twice, weight, eight flag bytes with the charset fourth, and 32 UTF-16 units of face.
        W.U32(82), W.U32(12 + 92);
        W.U32(Index), W.U32(static_cast<uint32_t>(Height)), W.U32(0),
            W.U32(static_cast<uint32_t>(Escapement)), W.U32(static_cast<uint32_t>(Escapement));
        W.U32(static_cast<uint32_t>(Weight));
        W.U8(0), W.U8(0), W.U8(0), W.U8(static_cast<uint8_t>(Charset));
        W.U8(0), W.U8(0), W.U8(0), W.U8(0);
        // The face is cut at 32 units and filled with zeros after its end, so a 32-unit face has
        // no terminator.
        for (size_t i = 0; i < 32; ++i) W.U16(i < Face.size() ? Face[i] : 0);
        ++Records;
        return *this;
    }
    // The size is written as zero and patched once the record ends.
    TEmfBuilder& Text(int X, int Y, const std::u16string& S, const std::vector<int>& Dx = {}) {
        size_t Start = W.Bytes.size();
        W.U32(84), W.U32(0);
        for (int i = 0; i < 4; ++i) W.U32(0); // bounds
        W.U32(1), W.F32(1), W.F32(1);         // graphics mode, scales
        W.U32(static_cast<uint32_t>(X)), W.U32(static_cast<uint32_t>(Y));
        W.U32(static_cast<uint32_t>(S.size()));
        // The offset is counted from the record start: 76 is exactly the length of the fixed
        // fields written up to and including the Dx offset.
        W.U32(76);                            // string offset
        W.U32(0);                             // options
        for (int i = 0; i < 4; ++i) W.U32(0); // rectangle
        size_t DxAt = W.Bytes.size();
        W.U32(0);
        for (char16_t c : S) W.U16(c);
        W.Pad4();
        if (!Dx.empty()) {
            // The Dx offset stays zero unless spacing is given; three characters take 6 bytes,
            // padded to 8, so the spacing starts at offset 84.
            W.Put32(DxAt, static_cast<uint32_t>(W.Bytes.size() - Start));
            for (int D : Dx) W.U32(static_cast<uint32_t>(D));
        }
        W.Put32(Start + 4, static_cast<uint32_t>(W.Bytes.size() - Start));
        ++Records;
        return *this;
    }
    // StretchDIBits of a 24-bit DIB onto the destination rectangle, SRCCOPY.
    TEmfBuilder& StretchDib(int X, int Y, int CX, int CY, int DibW,
                            const std::vector<std::vector<uint32_t>>& Rows) {
        // Info receives only the 40-byte header, because the bits go to Bits.
        TByteWriter Info;
        std::vector<uint8_t> Bits;
        WriteDib24(Info, DibW, Rows, &Bits);
        uint32_t DibH = static_cast<uint32_t>(Rows.size());
        size_t Start = W.Bytes.size();
        W.U32(81), W.U32(0);
        for (int i = 0; i < 4; ++i) W.U32(0);
        W.U32(static_cast<uint32_t>(X)), W.U32(static_cast<uint32_t>(Y)), W.U32(0), W.U32(0);
        W.U32(static_cast<uint32_t>(DibW)), W.U32(DibH);
        // The header sits at offset 80, directly after the 80 fixed bytes, and the bits follow it
        // at 80 + 40 = 120.
        W.U32(80), W.U32(40), W.U32(120), W.U32(static_cast<uint32_t>(Bits.size()));
        W.U32(0), W.U32(0x00CC0020), W.U32(static_cast<uint32_t>(CX)),
            W.U32(static_cast<uint32_t>(CY));
        W.Bytes.insert(W.Bytes.end(), Info.Bytes.begin(), Info.Bytes.end());
        W.Bytes.insert(W.Bytes.end(), Bits.begin(), Bits.end());
        W.Pad4();
        W.Put32(Start + 4, static_cast<uint32_t>(W.Bytes.size() - Start));
        ++Records;
        return *this;
    }

    std::vector<uint8_t> Finish() {
        // Finish works on a copy, so the builder can take more records and be finished again.
        TByteWriter Out = W;
        // A 20-byte end record with the fields 0, 16 and 20 after its type and size.
        Out.U32(14), Out.U32(20), Out.U32(0), Out.U32(16), Out.U32(20);
        Out.Put32(48, static_cast<uint32_t>(Out.Bytes.size()));
        // The count includes the end record just added.
        Out.Put32(52, Records + 1);
        return Out.Bytes;
    }

    // Public, so tests can append bytes directly; Records must then be kept in step by hand.
    TByteWriter W;
    uint32_t Records = 0;
};

// Windows metafile; placeable when UnitsPerInch is not 0.
class TWmfBuilder {
public:
    TWmfBuilder(int BoxRight = 0, int BoxBottom = 0, int UnitsPerInch = 0, uint16_t Objects = 8) {
        // The optional 22-byte placeable header: its key, a zero handle, a box from (0, 0) to
        // (BoxRight, BoxBottom), the units per inch, a zero reserved field and a zero checksum.
        if (UnitsPerInch) {
            W.U32(0x9AC6CDD7), W.U16(0), W.U16(0), W.U16(0);
            W.U16(static_cast<uint16_t>(BoxRight)), W.U16(static_cast<uint16_t>(BoxBottom));
            W.U16(static_cast<uint16_t>(UnitsPerInch)), W.U32(0), W.U16(0);
        }
        // Remembers where the standard header begins, 0 or 22, so that Finish can patch the size
        // there.
        HeaderAt = W.Bytes.size();
        // 18 bytes, which is 9 words; the file size at HeaderAt + 6 starts at zero.
        W.U16(1), W.U16(9), W.U16(0x300), W.U32(0), W.U16(Objects), W.U32(0), W.U16(0);
    }
    TWmfBuilder& Rec(uint16_t Function, std::initializer_list<int> Words) {
        // Sizes are counted in 16-bit words: two for the size, one for the function, and one per
        // parameter.
        W.U32(static_cast<uint32_t>(3 + Words.size())), W.U16(Function);
        for (int V : Words) W.U16(static_cast<uint16_t>(V));
        return *this;
    }
    TWmfBuilder& RecBytes(uint16_t Function, const std::vector<uint8_t>& Body) {
        std::vector<uint8_t> B = Body;
        // An odd body gets one zero byte, so its size in words stays whole.
        if (B.size() % 2) B.push_back(0);
        W.U32(static_cast<uint32_t>(3 + B.size() / 2)), W.U16(Function);
        W.Bytes.insert(W.Bytes.end(), B.begin(), B.end());
        return *this;
    }
    std::vector<uint8_t> Finish() {
        TByteWriter Out = W;
        // The end record is 3 words with function 0.
        Out.U32(3), Out.U16(0);
        // The size in words counts from the standard header and leaves out any placeable header:
        // with no records, 18 + 6 bytes give 12.
        Out.Put32(HeaderAt + 6, static_cast<uint32_t>((Out.Bytes.size() - HeaderAt) / 2));
        return Out.Bytes;
    }
    TByteWriter W;
    size_t HeaderAt = 0;
};

} // namespace mv::testing
