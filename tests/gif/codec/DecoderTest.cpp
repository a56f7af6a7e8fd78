// The LZW decoder on raw image data: code sequences, row orders, sub-block boundaries,
// truncated and malformed data, and where reading stops.
#include "gif/codec/GIFDecoder.h"
#include "gif/codec/GIFEncoder.h"
#include "gif/codec/GIFError.h"
#include "tests/gif/codec/CodecTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace mv {
namespace {

using namespace codectest;

struct TDecoded {
    Bytes Pixels;
    std::vector<std::string> Warnings;
    size_t Position = 0;
    std::string Error;
};

// Decodes Data (followed by Trailing bytes) into a Width x Height frame filled with Fill, once
// more into a frame of other bytes with Fill handed to the decoder, and once more without the
// newer processors' instructions: all must give the same pixels (every one written once, the
// fill wherever the data does not reach), warnings, error and read position.
TDecoded Decode(const Bytes& Data, int32_t Width, int32_t Height, bool Interlaced = false,
                uint8_t Fill = 0xEE, const Bytes& Trailing = {}) {
    Bytes All = Data;
    All.insert(All.end(), Trailing.begin(), Trailing.end());
    TDecoded Result[3];
    for (int Run = 0; Run < 3; ++Run) {
        const bool Given = Run == 1;
        TByteInput In{All.data(), All.size()};
        TDecoded& D = Result[Run];
        D.Pixels.assign(size_t(Width) * Height, Given ? uint8_t(Fill ^ 0x5A) : Fill);
        TWarningRecorder Rec;
        AllowDecoderExtensions(Run != 2);
        try {
            DecodeLZW(In, D.Pixels.data(), Width, Height, Interlaced, Rec.Sink(),
                      Given ? Fill : -1);
        } catch (const GIFException& E) {
            D.Error = E.what();
        }
        AllowDecoderExtensions(true);
        D.Warnings = Rec.Warnings;
        D.Position = In.Pos;
    }
    for (int Run = 1; Run < 3; ++Run) {
        const char* Way = Run == 1 ? "with the fill handed over" : "without processor extensions";
        EXPECT_EQ(Result[Run].Pixels, Result[0].Pixels) << Way;
        EXPECT_EQ(Result[Run].Warnings, Result[0].Warnings) << Way;
        EXPECT_EQ(Result[Run].Error, Result[0].Error) << Way;
        EXPECT_EQ(Result[Run].Position, Result[0].Position) << Way;
    }
    return Result[0];
}

TEST(DecoderTest, GoldenCodeSequences) {
    struct Case {
        const char* Name;
        int Root;
        std::vector<int> Codes;
        Bytes Pixels;
    } Cases[] = {
        {"alternating", 8, {256, 0, 1, 258, 260, 1, 257}, {0, 1, 0, 1, 0, 1, 0, 1}},
        {"code being defined", 8, {256, 7, 258, 259, 257}, {7, 7, 7, 7, 7, 7}},
        {"one pixel", 8, {256, 42, 257}, {42}},
        {"two colors", 2, {4, 1, 6, 0, 5}, {1, 1, 1, 0}},
        {"clear mid-data", 3, {8, 1, 2, 10, 8, 3, 10, 9}, {1, 2, 1, 2, 3, 3, 3}},
        {"repeated clears", 8, {256, 256, 256, 5, 257}, {5}},
        // Root codes above 255 (minimum code size 11) keep their low 8 bits.
        {"wide roots", 11, {2048, 300, 2047, 2050, 2049}, {44, 255, 44, 255}},
    };
    for (const Case& C : Cases) {
        const TDecoded D =
            Decode(FrameData(C.Root, PackCodes(C.Root, C.Codes)), int32_t(C.Pixels.size()), 1);
        EXPECT_EQ(D.Pixels, C.Pixels) << C.Name;
        EXPECT_TRUE(D.Warnings.empty()) << C.Name;
        EXPECT_EQ(D.Error, "") << C.Name;
    }
}

TEST(DecoderTest, InterlacedRowOrders) {
    // One pixel per row; the k-th decoded pixel is k, so each row shows when it was filled.
    struct Case {
        int32_t Height;
        Bytes Rows; // value found in each row
    } Cases[] = {
        {10, {0, 5, 3, 6, 2, 7, 4, 8, 1, 9}},
        {3, {0, 2, 1}},
        {1, {0}},
        {5, {0, 3, 2, 4, 1}},
    };
    for (const Case& C : Cases) {
        std::vector<int> Codes{16};
        for (int k = 0; k < C.Height; ++k) Codes.push_back(k);
        Codes.push_back(17);
        const TDecoded D = Decode(FrameData(4, PackCodes(4, Codes)), 1, C.Height, true);
        EXPECT_EQ(D.Pixels, C.Rows) << C.Height << " rows";
    }
    // Rows wider than one pixel continue the string across rows.
    const TDecoded D =
        Decode(FrameData(8, PackCodes(8, {256, 1, 2, 258, 258, 258, 257})), 2, 4, true);
    EXPECT_EQ(D.Pixels, (Bytes{1, 2, 1, 2, 1, 2, 1, 2}));
}

TEST(DecoderTest, TableFullKeepsTwelveBitCodesUntilClear) {
    // Encode noise so the table fills and clears, then decode it back.
    TRandom R(3);
    Bytes Pixels(40000);
    for (auto& P : Pixels) P = uint8_t(R.Next() % 256);
    const TDecoded D = Decode(EncodeBytes(cpLZW, 8, 200, 200, false, Pixels.data(), 256), 200, 200);
    EXPECT_EQ(D.Pixels, Pixels);
    // A full table without a clear: 4095 is the last entry; later codes add nothing and stay
    // 12 bits wide. Roots at 2 bits: define entries until 4096, then two more codes.
    std::vector<int> Codes{4, 1};
    Bytes Expected{1};
    for (int i = 6; i < 4096; ++i) {
        Codes.push_back(i & 1 ? 2 : 3);
        Expected.push_back(i & 1 ? 2 : 3);
    }
    Codes.insert(Codes.end(), {4095, 0, 5});
    // 4095 holds the last two roots before it.
    Expected.insert(Expected.end(), {3, 2, 0});
    const TDecoded F = Decode(FrameData(2, PackCodes(2, Codes)), int32_t(Expected.size()), 1);
    EXPECT_EQ(F.Pixels, Expected);
    // A long stretch in a full table of strings of 2 to 32 pixels (a root, then codes that
    // each name the entry being defined): the copying decoder gives what the table walk gives
    // (the same row order at height 1), cut short and with the data ending first.
    std::vector<int> Long{4, 1};
    for (int Next = 6; Next < 4096;) {
        Long.push_back(Next % 3);
        ++Next;
        for (int k = 0; k < 30 && Next < 4096; ++k) Long.push_back(Next++);
    }
    TRandom R2(11);
    for (int i = 0; i < 6000; ++i) Long.push_back(i % 7 ? 6 + int(R2.Next() % 4090) : i % 3);
    Long.push_back(5);
    for (const int32_t N : {100000, 5000000}) {
        const TDecoded Copying = Decode(FrameData(2, PackCodes(2, Long)), N, 1, false, 0x33);
        const TDecoded Walking = Decode(FrameData(2, PackCodes(2, Long)), N, 1, true, 0x33);
        EXPECT_EQ(Copying.Pixels, Walking.Pixels) << N;
        EXPECT_EQ(Copying.Warnings, Walking.Warnings) << N;
        EXPECT_EQ(Copying.Error, "") << N;
    }
}

TEST(DecoderTest, ReadPositionAndSkippedData) {
    const Bytes Trailer{0x3B};
    // Only clear and end: every pixel keeps its fill; reading stops after the terminator.
    Bytes Data = FrameData(8, PackCodes(8, {256, 257}));
    TDecoded D = Decode(Data, 3, 2, false, 9, Trailer);
    EXPECT_EQ(D.Pixels, Bytes(6, 9));
    EXPECT_EQ(D.Position, Data.size());
    // All pixels, then the end code and more sub-blocks: those are skipped unread.
    Data = FrameData(8, PackCodes(8, {256, 1, 2, 257}), 255, false);
    Data.insert(Data.end(), {3, 0xAA, 0xBB, 0xCC, 1, 0xDD, 0});
    D = Decode(Data, 2, 1, false, 0, Trailer);
    EXPECT_EQ(D.Pixels, (Bytes{1, 2}));
    EXPECT_EQ(D.Position, Data.size());
    // Codes after the last pixel (no end code) are not decoded; the data is skipped too.
    Data = FrameData(8, PackCodes(8, {256, 1, 2, 3, 4, 5, 6, 257}), 2);
    D = Decode(Data, 2, 1, false, 0, Trailer);
    EXPECT_EQ(D.Pixels, (Bytes{1, 2}));
    EXPECT_EQ(D.Position, Data.size());
    EXPECT_TRUE(D.Warnings.empty());
    // A 0 x 0 frame still reads its data up to the terminator.
    Data = FrameData(8, PackCodes(8, {256, 1, 257}));
    D = Decode(Data, 0, 0, false, 0, Trailer);
    EXPECT_EQ(D.Position, Data.size());
    // Data that ends right after the minimum code size: fill kept, no warning.
    D = Decode({8}, 2, 2, false, 7);
    EXPECT_EQ(D.Pixels, Bytes(4, 7));
    EXPECT_TRUE(D.Warnings.empty());
    EXPECT_EQ(D.Position, 1u);
    // No data at all: nothing read.
    D = Decode({}, 2, 2, false, 7);
    EXPECT_EQ(D.Pixels, Bytes(4, 7));
    EXPECT_EQ(D.Position, 0u);
}

TEST(DecoderTest, SubBlockBoundaries) {
    TRandom R(11);
    Bytes Pixels(5000);
    for (auto& P : Pixels) P = uint8_t(R.Next() % 16);
    const Bytes Coded = EncodeBytes(cpLZW, 4, 100, 50, false, Pixels.data(), 16);
    // Unpack the payload, then re-cut it: exactly 255-byte blocks, 1-byte blocks (codes then
    // straddle several blocks), and odd sizes.
    Bytes Payload;
    for (size_t i = 1; Coded[i] != 0; i += Coded[i] + 1)
        Payload.insert(Payload.end(), Coded.begin() + i + 1, Coded.begin() + i + 1 + Coded[i]);
    Payload.resize(255 * (Payload.size() / 255)); // a whole number of full blocks
    for (size_t Block : {255, 1, 2, 3, 254}) {
        const TDecoded Whole = Decode(FrameData(4, Payload, 255), 100, 50);
        const TDecoded D = Decode(FrameData(4, Payload, Block), 100, 50);
        EXPECT_EQ(D.Pixels, Whole.Pixels) << Block;
        EXPECT_EQ(D.Warnings, Whole.Warnings) << Block;
        EXPECT_EQ(D.Position, FrameData(4, Payload, Block).size()) << Block;
    }
}

TEST(DecoderTest, TruncatedData) {
    const Bytes Codes = PackCodes(8, {256, 1, 2, 3, 4, 5, 6, 7, 8, 257});
    const Bytes Pixels{1, 2, 3, 4, 5, 6, 7, 8};
    // Stops early with an end code: the rest keeps the fill, no warning, and reading stops
    // where the next block starts.
    const Bytes Short = FrameData(8, PackCodes(8, {256, 1, 2, 257}));
    TDecoded D = Decode(Short, 4, 2, false, 0xAB, {0x3B});
    EXPECT_EQ(D.Pixels, (Bytes{1, 2, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}));
    EXPECT_TRUE(D.Warnings.empty());
    EXPECT_EQ(D.Position, Short.size());
    // Stops early without an end code: the read after the terminator under-runs, once.
    D = Decode(FrameData(8, PackCodes(8, {256, 1, 2})), 4, 2, false, 0xAB);
    EXPECT_EQ(D.Pixels, (Bytes{1, 2, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}));
    EXPECT_EQ(D.Warnings, std::vector<std::string>{"Decoder bit buffer under-run"});
    // A sub-block longer than the data: the bytes there are used, with a warning.
    Bytes Cut = FrameData(8, Codes);
    Cut.resize(1 + 1 + 5); // length byte says 11, 5 bytes follow (4 whole codes)
    D = Decode(Cut, 4, 2, false, 0xAB);
    EXPECT_EQ(D.Pixels, (Bytes{1, 2, 3, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}));
    EXPECT_EQ(D.Warnings, std::vector<std::string>{"Premature end of data"});
    EXPECT_EQ(D.Position, Cut.size());
    // A cut sub-block that no code needs (the frame is full before it) is skipped to the end
    // of the data without a warning.
    Cut = FrameData(8, PackCodes(8, {256, 1, 2, 257}), 255, false);
    Cut.insert(Cut.end(), {200, 0xAA, 0xBB});
    D = Decode(Cut, 2, 1, false, 0xAB);
    EXPECT_EQ(D.Pixels, (Bytes{1, 2}));
    EXPECT_TRUE(D.Warnings.empty());
    EXPECT_EQ(D.Position, Cut.size());
    // The data stops after a whole sub-block with no terminator: quiet stop.
    Cut = FrameData(8, Codes, 4, false);
    Cut.resize(1 + 5);
    D = Decode(Cut, 4, 2, false, 0xAB);
    EXPECT_EQ(D.Pixels, (Bytes{1, 2, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}));
    EXPECT_TRUE(D.Warnings.empty());
    // A transparent frame shows its missing pixels in the transparent index.
    D = Decode(FrameData(8, PackCodes(8, {256, 9, 257})), 2, 2, true, 5);
    EXPECT_EQ(D.Pixels, (Bytes{9, 5, 5, 5}));
}

TEST(DecoderTest, MalformedTables) {
    struct Case {
        const char* Name;
        int Root;
        std::vector<int> Codes;
        Bytes Pixels; // decoded before the end or the error
        std::string Error;
    } Cases[] = {
        // Entry 259 gets itself as prefix (the code before it was 259, beyond the table).
        {"self reference",
         8,
         {256, 5, 259, 0, 259, 257},
         {5, 5, 5, 0},
         "Circular decoder table entry"},
        // Entries 258 and 259 are each other's prefix: the string never ends.
        {"loop of two",
         8,
         {256, 259, 258, 0, 258, 257},
         {3, 0, 0, 3, 0},
         "Circular decoder table entry"},
        // A non-root code right after a clear is taken as a pixel; undefined entries read as 0;
        // after the next clear the table is sound again.
        {"garbage after clear", 8, {256, 300, 5, 256, 1, 2, 258, 257}, {44, 5, 1, 2, 1, 2}, ""},
        {"code beyond the table", 8, {256, 7, 400, 258, 257}, {7, 7, 7, 7, 7}, ""},
    };
    for (const Case& C : Cases) {
        // The copying decoder (one long row) and the table walk (interlaced) must agree.
        for (bool Interlaced : {false, true}) {
            const int32_t N = int32_t(C.Pixels.size()) + 3;
            const TDecoded D =
                Decode(FrameData(C.Root, PackCodes(C.Root, C.Codes)), N, 1, Interlaced, 0xEE);
            Bytes Expected = C.Pixels;
            Expected.resize(size_t(N), 0xEE);
            EXPECT_EQ(D.Pixels, Expected) << C.Name << " " << Interlaced;
            EXPECT_EQ(D.Error, C.Error) << C.Name;
        }
    }
    // Minimum code sizes above 11 do not fit the tables.
    for (uint8_t Root : {12, 13, 255}) {
        const TDecoded D = Decode({Root, 1, 0, 0}, 2, 2);
        EXPECT_EQ(D.Error, "Invalid GIF data") << int(Root);
        EXPECT_EQ(D.Pixels, Bytes(4, 0xEE));
    }
}

TEST(DecoderTest, ArbitraryDataStaysInBounds) {
    // Random bytes at every minimum code size: the copying decoder and the table walk give the
    // same pixels, warnings and errors, and nothing outside the buffers is touched (checked by
    // the sanitizer build).
    for (int Root = 0; Root <= 11; ++Root) {
        for (int Trial = 0; Trial < 40; ++Trial) {
            TRandom R(Root * 1000 + Trial);
            Bytes Data{uint8_t(Root)};
            const int Blocks = 1 + R.Next() % 6;
            for (int b = 0; b < Blocks; ++b) {
                const int Len = 1 + R.Next() % 255;
                Data.push_back(uint8_t(Len));
                for (int i = 0; i < Len; ++i) Data.push_back(uint8_t(R.Next()));
            }
            if (Trial % 3) Data.push_back(0);
            const int32_t N = 1 + R.Next() % 3000;
            const TDecoded A = Decode(Data, N, 1, false);
            const TDecoded B = Decode(Data, N, 1, true);
            ASSERT_EQ(A.Pixels, B.Pixels) << Root << "/" << Trial;
            ASSERT_EQ(A.Error, B.Error) << Root << "/" << Trial;
            ASSERT_EQ(A.Warnings, B.Warnings) << Root << "/" << Trial;
        }
    }
}

TEST(DecoderTest, DataCutAnywhereLeavesTheFillAfterTheLastString) {
    // Long strings (runs) and short ones (noise), cut after every few bytes: the fast copies
    // run past the last string, and what they ran over must show the fill again. The table
    // walk (the same row order when the frame is one row high) stores exactly.
    TRandom R(5);
    Bytes Pixels(6000);
    for (size_t i = 0; i < Pixels.size();) {
        const size_t Run = R.Next() % 2 ? 1 + R.Next() % 300 : 1;
        const uint8_t V = uint8_t(R.Next() % 4);
        for (size_t k = 0; k < Run && i < Pixels.size(); ++k) Pixels[i++] = V;
    }
    const Bytes Coded = EncodeBytes(cpLZW, 8, 6000, 1, false, Pixels.data(), 256);
    Bytes Payload;
    for (size_t i = 1; Coded[i] != 0; i += Coded[i] + 1)
        Payload.insert(Payload.end(), Coded.begin() + i + 1, Coded.begin() + i + 1 + Coded[i]);
    for (size_t Cut = 0; Cut <= Payload.size(); Cut += 1 + Cut / 40) {
        const Bytes Data = FrameData(8, Bytes(Payload.begin(), Payload.begin() + Cut));
        const TDecoded Copying = Decode(Data, 6000, 1, false, 0x77);
        const TDecoded Walking = Decode(Data, 6000, 1, true, 0x77);
        ASSERT_EQ(Copying.Pixels, Walking.Pixels) << Cut;
        ASSERT_EQ(Copying.Warnings, Walking.Warnings) << Cut;
        // What was decoded is the picture's start.
        const size_t Done = std::find_if(Copying.Pixels.rbegin(), Copying.Pixels.rend(),
                                         [](uint8_t P) { return P != 0x77; }) -
                            Copying.Pixels.rbegin();
        ASSERT_TRUE(std::equal(Copying.Pixels.begin(), Copying.Pixels.end() - Done, Pixels.begin()))
            << Cut;
    }
}

// Image data written by an independent encoder (giflib, see tests/data/giflib/README) decodes
// to the indices it was given: index(x, y) = (x * 7 + y * 13 + ((x / 5) ^ y)) mod colors, with
// a run of color 0 over the middle third of each row so that long strings occur.
TEST(DecoderTest, ForeignEncoderData) {
    struct Case {
        const char* File;
        int32_t Width, Height, Colors;
        bool Interlaced;
    } Cases[] = {
        {"giflib_8bit_157x93.gif", 157, 93, 256, false},
        {"giflib_4bit_64x40_interlaced.gif", 64, 40, 16, true},
        {"giflib_1bit_33x7.gif", 33, 7, 2, false},
        {"giflib_8bit_600x400.gif", 600, 400, 256, false},
    };
    for (const Case& C : Cases) {
        std::ifstream In(std::string(MORVELLAN_TEST_DATA) + "/giflib/" + C.File, std::ios::binary);
        ASSERT_TRUE(In) << C.File;
        const Bytes File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        // Header (6), screen descriptor (7), global table, then the image descriptor (10).
        ASSERT_GE(File.size(), 13u);
        size_t P = 13;
        if (File[10] & 0x80) P += 3u << ((File[10] & 7) + 1);
        while (File[P] == 0x21) { // extensions: label, then sub-blocks
            P += 2;
            while (File[P]) P += File[P] + 1u;
            ++P;
        }
        ASSERT_EQ(File[P], 0x2C) << C.File;
        const uint8_t Flags = File[P + 9];
        EXPECT_EQ(bool(Flags & 0x40), C.Interlaced);
        P += 10;
        if (Flags & 0x80) P += 3u << ((Flags & 7) + 1);
        const Bytes Data(File.begin() + P, File.end());
        const TDecoded D = Decode(Data, C.Width, C.Height, C.Interlaced);
        Bytes Expected(size_t(C.Width) * C.Height);
        for (int32_t y = 0; y < C.Height; ++y)
            for (int32_t x = 0; x < C.Width; ++x)
                Expected[size_t(y) * C.Width + x] =
                    (x >= C.Width / 3 && x < 2 * C.Width / 3)
                        ? 0
                        : uint8_t((x * 7 + y * 13 + ((x / 5) ^ y)) % C.Colors);
        EXPECT_EQ(D.Pixels, Expected) << C.File;
        EXPECT_TRUE(D.Warnings.empty()) << C.File;
        EXPECT_EQ(File[D.Position + P], 0x3B) << C.File; // trailer follows
    }
}

} // namespace
} // namespace mv
