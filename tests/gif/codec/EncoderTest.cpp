// The encoder base, the LZW encoder, the sub-block writer and the hash table, on raw image data.
#include "gif/codec/GIFDecoder.h"
#include "gif/codec/GIFEncoder.h"
#include "gif/codec/GIFError.h"
#include "gif/codec/Interlace.h"
#include "gif/codec/RLEEncoder.h"
#include "tests/gif/codec/CodecTestUtil.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace mv {
namespace {

using namespace codectest;

Bytes EncodeWith(TGIFCompressionMethod Method, uint8_t Bits, int32_t Width, int32_t Height,
                 bool Interlaced, const uint8_t* Pixels, int32_t ColorCount) {
    return EncodeBytes(Method, Bits, Width, Height, Interlaced, Pixels, ColorCount);
}

Bytes LZW(uint8_t Bits, const Bytes& Pixels, int32_t Width = 0, int32_t Height = 1,
          bool Interlaced = false) {
    if (Width == 0) Width = int32_t(Pixels.size());
    return EncodeWith(cpLZW, Bits, Width, Height, Interlaced, Pixels.data(), 1 << Bits);
}

// A straightforward LZW over a std::map: the codes the hashed encoder must produce.
std::vector<int> ReferenceLZW(int Root, const Bytes& Pixels) {
    const int Clear = 1 << Root;
    std::map<int, int> Table;
    std::vector<int> Codes{Clear};
    int Next = Clear + 2;
    int Prefix = Pixels[0];
    for (size_t i = 1; i < Pixels.size(); ++i) {
        const int Key = (Prefix << 8) | Pixels[i];
        auto It = Table.find(Key);
        if (It != Table.end()) {
            Prefix = It->second;
            continue;
        }
        Codes.push_back(Prefix);
        Prefix = Pixels[i];
        if (Next >= 4095) {
            Codes.push_back(Clear);
            Table.clear();
            Next = Clear + 2;
        } else {
            Table[Key] = Next++;
        }
    }
    Codes.push_back(Prefix);
    Codes.push_back(Clear + 1);
    return Codes;
}

TEST(LZWEncoderTest, EmptyFrameWritesOnlyTheEndCode) {
    const Bytes Expected{0x08, 0x02, 0x01, 0x01, 0x00};
    EXPECT_EQ(EncodeWith(cpLZW, 8, 0, 0, false, nullptr, 256), Expected);
    const uint8_t Pixel = 0;
    EXPECT_EQ(EncodeWith(cpLZW, 8, 0, 5, false, &Pixel, 256), Expected);
    EXPECT_EQ(EncodeWith(cpLZW, 8, 5, 0, true, &Pixel, 256), Expected);
    EXPECT_EQ(EncodeWith(cpRunLength, 8, 5, 5, false, nullptr, 256), Expected);
}

TEST(LZWEncoderTest, GoldenCodeSequences) {
    // One pixel: clear, the pixel, end.
    EXPECT_EQ(LZW(8, {7}), FrameData(8, PackCodes(8, {256, 7, 257})));
    // Two colors still use minimum code size 2: clear 4, end 5.
    EXPECT_EQ(LZW(1, {1}), FrameData(2, PackCodes(2, {4, 1, 5})));
    EXPECT_EQ(LZW(1, {1})[0], 2);
    // 0,1,0,1,0,1,0,1 at 8 bits, all 9 bits wide.
    EXPECT_EQ(LZW(8, {0, 1, 0, 1, 0, 1, 0, 1}),
              FrameData(8, PackCodes(8, {256, 0, 1, 258, 260, 1, 257})));
}

TEST(LZWEncoderTest, TableFullEmitsPrefixThenClearAt12Bits) {
    // Distinct pairs fill the table fast: every pixel pair is a miss until it repeats.
    TRandom R(7);
    Bytes Pixels(20000);
    for (auto& P : Pixels) P = uint8_t(R.Next());
    const std::vector<int> Codes = ReferenceLZW(8, Pixels);
    const Bytes Coded = LZW(8, Pixels, 200, 100);
    EXPECT_EQ(Coded, FrameData(8, PackCodes(8, Codes)));
    // The first clear after the start comes right after the code that would have defined 4095.
    auto It = std::find(Codes.begin() + 1, Codes.end(), 256);
    ASSERT_NE(It, Codes.end());
    EXPECT_EQ(It - Codes.begin(), 1 + 1 + (4094 - 258 + 1));
}

TEST(LZWEncoderTest, MatchesReferenceOnRunsAndNoise) {
    // Long runs (strings up to thousands of pixels, KwKwK codes) mixed with noise, every depth.
    for (int Bits = 1; Bits <= 8; ++Bits) {
        TRandom R(Bits);
        Bytes Pixels(30000);
        const int Colors = 1 << Bits;
        for (size_t i = 0; i < Pixels.size();) {
            const size_t Run = (R.Next() % 4 == 0) ? R.Next() % 3000 : 1 + R.Next() % 4;
            const uint8_t V = uint8_t(R.Next() % Colors);
            for (size_t k = 0; k < Run && i < Pixels.size(); ++k, ++i) Pixels[i] = V;
        }
        const int Root = Bits < 2 ? 2 : Bits;
        EXPECT_EQ(LZW(uint8_t(Bits), Pixels, 300, 100),
                  FrameData(Root, PackCodes(Root, ReferenceLZW(Root, Pixels))))
            << Bits << " bits";
    }
}

// Every picture of the table, through each dictionary, gives the reference's codes: the
// dictionary decides nothing but speed. The pictures reach every code size from 2 to 8 (and
// 11), strings thousands of pixels long, table-full resets after which old strings must be
// gone, all 256 indices (every row of the dense table), single pixels and interlaced order.
TEST(LZWEncoderTest, EveryDictionaryEmitsTheReferenceCodes) {
    struct TCase {
        std::string Name;
        int Bits;
        int32_t Width, Height;
        bool Interlaced;
        Bytes Pixels;
        int32_t Colors = 0; // 0: 1 << Bits
    };
    std::vector<TCase> Cases;
    auto Noise = [](int Seed, size_t N, uint32_t Colors) {
        TRandom R{uint64_t(Seed)};
        Bytes P(N);
        for (auto& V : P) V = uint8_t(R.Next() % Colors);
        return P;
    };
    // Runs of random length (up to 5000) between stretches of noise, like paper with specks.
    auto Runs = [](int Seed, size_t N, uint32_t Colors) {
        TRandom R(uint64_t(Seed) + 1000);
        Bytes P(N);
        for (size_t i = 0; i < N;) {
            const size_t Run = R.Next() % 3 == 0 ? R.Next() % 5000 : 1 + R.Next() % 3;
            const uint8_t V = uint8_t(R.Next() % Colors);
            for (size_t k = 0; k < Run && i < N; ++k) P[i++] = V;
        }
        return P;
    };
    for (int Bits = 1; Bits <= 8; ++Bits) {
        const uint32_t Colors = 1u << Bits;
        // Noise fills the table many times over at every depth.
        Cases.push_back({"noise", Bits, 400, 250, false, Noise(Bits, 100000, Colors)});
        Cases.push_back({"runs", Bits, 300, 200, false, Runs(Bits, 60000, Colors)});
        Cases.push_back(
            {"runs interlaced", Bits, 301, 199, true, Runs(Bits + 50, 301 * 199, Colors)});
        Cases.push_back({"one pixel", Bits, 1, 1, false, Bytes{uint8_t(Colors - 1)}});
    }
    Cases.push_back({"one value", 8, 1000, 300, false, Bytes(300000, 42)});
    Bytes All(256 * 300);
    for (size_t i = 0; i < All.size(); ++i) All[i] = uint8_t((i * 7 + i / 256 * 13) & 255);
    Cases.push_back({"all 256 indices", 8, 256, 300, false, All});
    Cases.push_back({"fewer colors than the depth", 3, 200, 100, false, Noise(99, 20000, 5), 5});
    Cases.push_back({"11-bit codes", 11, 500, 100, false, Runs(11, 50000, 256), 2048});

    for (const TCase& C : Cases) {
        // The pixels in coding order, for the reference.
        Bytes Ordered;
        if (C.Interlaced) {
            for (const TInterlacePass& Pass : InterlacePasses)
                for (int32_t Row = Pass.FirstRow; Row < C.Height; Row += Pass.Step)
                    Ordered.insert(Ordered.end(), C.Pixels.begin() + Row * C.Width,
                                   C.Pixels.begin() + (Row + 1) * C.Width);
        } else {
            Ordered = C.Pixels;
        }
        const int Root = C.Bits < 2 ? 2 : C.Bits;
        const Bytes Expected = FrameData(Root, PackCodes(Root, ReferenceLZW(Root, Ordered)));
        for (TLZWDictionary D : {ldHashed, ldDense, ldBySize}) {
            TLZWEncoder Encoder(D);
            EXPECT_EQ(EncodeBytes(Encoder, uint8_t(C.Bits), C.Width, C.Height, C.Interlaced,
                                  C.Pixels.data(), C.Colors ? C.Colors : 1 << C.Bits),
                      Expected)
                << C.Name << ", " << C.Bits << " bits, dictionary " << int(D);
        }
    }
}

TEST(LZWEncoderTest, InterlacedRowOrder) {
    // One pixel per row, each row its own value: the codes list the rows in coding order.
    EXPECT_EQ(LZW(8, {0, 10, 20}, 1, 3, true), FrameData(8, PackCodes(8, {256, 0, 20, 10, 257})));
    EXPECT_EQ(LZW(8, {0, 10, 20, 30, 40}, 1, 5, true),
              FrameData(8, PackCodes(8, {256, 0, 40, 20, 10, 30, 257})));
    // Rows of several pixels continue the string across the row change.
    EXPECT_EQ(LZW(8, {1, 1, 2, 2}, 2, 2, true), FrameData(8, PackCodes(8, {256, 1, 1, 2, 2, 257})));
}

TEST(LZWEncoderTest, ExactlyFullSubBlockIsFollowedByTheTerminator) {
    // 224 distinct pixels: clear + 224 codes + end = 226 codes of 9 bits = 255 bytes.
    Bytes Pixels(224);
    for (int i = 0; i < 224; ++i) Pixels[i] = uint8_t(i);
    for (TGIFCompressionMethod M : {cpLZW, cpRunLength}) {
        const Bytes Coded = EncodeWith(M, 8, 224, 1, false, Pixels.data(), 256);
        ASSERT_EQ(Coded.size(), 1u + 1 + 255 + 1);
        EXPECT_EQ(Coded[1], 0xFF);
        EXPECT_EQ(Coded.back(), 0x00);
    }
    // One more pixel spills into a second, 1-byte block.
    Pixels.push_back(224);
    const Bytes Coded = LZW(8, Pixels);
    ASSERT_EQ(Coded.size(), 1u + 256 + 2 + 1);
    EXPECT_EQ(Coded[257], 1);
}

TEST(LZWEncoderTest, ColorOutsideTableStopsWithoutTerminator) {
    for (TGIFCompressionMethod M : {cpLZW, cpRunLength}) {
        SCOPED_TRACE(int(M));
        // The first pixel, and a later one, equal to the color count.
        for (const Bytes& Pixels : {Bytes{5, 1, 2}, Bytes{1, 2, 3, 5, 1}}) {
            Bytes Written;
            auto Encoder = CreateGIFEncoder(M);
            try {
                EncodeBytes(*Encoder, 3, int32_t(Pixels.size()), 1, false, Pixels.data(), 5,
                            &Written);
                FAIL() << "no exception";
            } catch (const GIFException& E) {
                EXPECT_STREQ(E.what(), "Color not in color table");
            }
            // The minimum code size and the buffered whole bytes went out; no terminator.
            ASSERT_GE(Written.size(), 1u);
            EXPECT_EQ(Written[0], 3);
            if (Written.size() > 1) {
                EXPECT_EQ(Written[1], Written.size() - 2);
            }
        }
    }
    // Without a local table every value below 2^IndexBits passes, whatever the global count.
    const Bytes Pixels{0, 7, 3};
    EXPECT_NO_THROW(EncodeWith(cpLZW, 3, 3, 1, false, Pixels.data(), 8));
}

// Rows handed over a stretch at a time give the bytes of the whole frame coded at once, however
// the stretches fall; the feed's own failures and a stretch without rows stop the coding.
TEST(LZWEncoderTest, FedRowsCodeAsTheWholeFrame) {
    struct TCase {
        const char* Name;
        int32_t Width, Height;
        std::vector<int32_t> Stretches; // rows per call, the last repeated
    };
    const TCase Cases[] = {
        {"a row at a time, hashed table", 300, 200, {1}},
        {"uneven stretches, dense table", 400, 250, {3, 1, 64}},
        {"the whole frame at once", 400, 250, {250}},
        {"a last stretch longer than the rows left", 301, 199, {64}},
        {"one pixel", 1, 1, {5}},
        {"one column", 1, 700, {9}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TRandom R(uint64_t(C.Width) * C.Height);
        // Runs and noise in 5 colors, then rows of a color beyond them that must not be read.
        Bytes Pixels(size_t(C.Width) * (C.Height + 64), 200);
        for (size_t i = 0; i < size_t(C.Width) * C.Height;) {
            const size_t Run = R.Next() % 4 == 0 ? R.Next() % 900 : 1;
            const uint8_t V = uint8_t(R.Next() % 5);
            for (size_t k = 0; k < Run && i < size_t(C.Width) * C.Height; ++k) Pixels[i++] = V;
        }
        const Bytes Whole = EncodeBytes(cpLZW, 3, C.Width, C.Height, false, Pixels.data(), 5);
        size_t Call = 0;
        int32_t Given = 0;
        const TRowFeed Feed = [&](int32_t& Rows) -> const uint8_t* {
            Rows = C.Stretches[std::min(Call++, C.Stretches.size() - 1)];
            const uint8_t* Start = Pixels.data() + size_t(Given) * C.Width;
            Given += Rows;
            return Start;
        };
        Bytes Fed;
        TLZWEncoder Encoder;
        Encoder.EncodeFed([&](const uint8_t* B, size_t N) { Fed.insert(Fed.end(), B, B + N); }, 3,
                          C.Width, C.Height, Feed, 5);
        EXPECT_EQ(Fed, Whole);
    }

    const Bytes Pixels(64 * 64, 1);
    struct TFailure {
        const char* Name;
        TRowFeed Feed;
        const char* Message;
    } Failures[] = {
        {"a stretch of no rows",
         [&](int32_t& Rows) -> const uint8_t* {
             Rows = 0;
             return Pixels.data();
         },
         "Invalid GIF data"},
        {"no stretch",
         [](int32_t& Rows) -> const uint8_t* {
             Rows = 1;
             return nullptr;
         },
         "Invalid GIF data"},
        {"the feed raising",
         [&, Calls = 0](int32_t& Rows) mutable -> const uint8_t* {
             if (++Calls == 3) throw Exception("stopped");
             Rows = 16;
             return Pixels.data();
         },
         "stopped"},
    };
    for (const TFailure& F : Failures) {
        SCOPED_TRACE(F.Name);
        int SingleBytes = 0; // the minimum code size, and the terminator if it came
        TLZWEncoder Encoder;
        try {
            Encoder.EncodeFed([&](const uint8_t*, size_t N) { SingleBytes += N == 1; }, 2, 64, 64,
                              F.Feed, 4);
            FAIL() << "no exception";
        } catch (const Exception& E) {
            EXPECT_STREQ(E.what(), F.Message);
        }
        EXPECT_EQ(SingleBytes, 1);
    }
}

TEST(SubBlockWriterTest, CutsSubBlocksAsTheyFill) {
    std::vector<Bytes> Calls;
    const TByteSink Sink = [&](const uint8_t* Data, size_t Count) {
        Calls.emplace_back(Data, Data + Count);
    };
    TSubBlockWriter W(Sink);
    EXPECT_FALSE(W.Pending());
    for (int i = 0; i < 255; ++i) W.PutByte(uint8_t(i));
    // A full block goes out at once, and nothing is pending after it.
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_FALSE(W.Pending());
    W.PutByte(255);
    const uint8_t AB[] = {'a', 'b'};
    W.Write(AB, 2);
    EXPECT_TRUE(W.Pending());
    EXPECT_EQ(Calls.size(), 1u);
    W.Flush();
    EXPECT_FALSE(W.Pending());
    ASSERT_EQ(Calls.size(), 2u);
    ASSERT_EQ(Calls[0].size(), 256u);
    EXPECT_EQ(Calls[0][0], 255);
    EXPECT_EQ(Calls[0][255], 254);
    EXPECT_EQ(Calls[1], (Bytes{3, 255, 'a', 'b'}));
    // A long write is cut across blocks, and what is left after the last full one waits for
    // the flush; a write of nothing leaves nothing to flush.
    Calls.clear();
    const Bytes Long(600, 7);
    W.Write(Long.data(), Long.size());
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_TRUE(W.Pending());
    W.Flush();
    ASSERT_EQ(Calls.size(), 3u);
    EXPECT_EQ(Calls[2].size(), 1u + 90);
    W.Write(nullptr, 0);
    EXPECT_FALSE(W.Pending());
    W.Flush();
    EXPECT_EQ(Calls.size(), 3u);
}

TEST(HashTableTest, ProbeWalkAndFullCycles) {
    EXPECT_EQ(NextSlot(0), 8008);
    EXPECT_EQ(NextSlot(1), 2);
    EXPECT_EQ(NextSlot(5000), 2 * 5000 - 8009);

    THashTable T;
    T.Add(0x12345, 300);
    EXPECT_EQ(T.Find(0x12345), 300);
    EXPECT_EQ(T.Find(0x12346), -1);
    T.Reset();
    EXPECT_EQ(T.Find(0x12345), -1);

    // Fill the cycle that slot 1 lies on (4004 slots) with more keys than it holds: nothing
    // may be lost, and lookups of absent keys on the full cycle must still end.
    std::set<int32_t> Cycle;
    for (int32_t S = 1; Cycle.insert(S).second;) S = NextSlot(S);
    ASSERT_EQ(Cycle.size(), 4004u);
    std::vector<int32_t> Keys, Absent;
    for (int32_t Key = 0; Key < (1 << 20) - 1 && Keys.size() < 4090; ++Key)
        if (Cycle.count(KeySlot(Key))) Keys.push_back(Key);
    for (int32_t Key = (1 << 20) - 2; Absent.size() < 3; --Key)
        if (Cycle.count(KeySlot(Key))) Absent.push_back(Key);
    for (size_t i = 0; i < Keys.size(); ++i) T.Add(Keys[i], int16_t(i));
    EXPECT_EQ(T.OverflowCount(), int32_t(Keys.size()) - 4004);
    for (size_t i = 0; i < Keys.size(); ++i) ASSERT_EQ(T.Find(Keys[i]), int16_t(i)) << i;
    for (int32_t Key : Absent) EXPECT_EQ(T.Find(Key), -1);
}

// Encode -> decode at every depth, interlaced or not, both encoders, odd sizes included.
TEST(CodecRoundTripTest, RandomFramesEveryDepth) {
    struct Size {
        int32_t W, H;
    };
    for (int Bits = 1; Bits <= 8; ++Bits) {
        for (bool Interlaced : {false, true}) {
            for (TGIFCompressionMethod M : {cpLZW, cpRunLength}) {
                for (Size Sz : {Size{1, 1}, Size{1, 9}, Size{37, 23}, Size{300, 70}}) {
                    TRandom R(Bits * 100 + Sz.W);
                    Bytes Pixels(size_t(Sz.W) * Sz.H);
                    for (size_t i = 0; i < Pixels.size();) {
                        // Runs of random length, so RLE's table and LZW's long strings appear.
                        const size_t Run = 1 + (R.Next() % 3 == 0 ? R.Next() % 200 : 0);
                        const uint8_t V = uint8_t(R.Next() % (1u << Bits));
                        for (size_t k = 0; k < Run && i < Pixels.size(); ++k) Pixels[i++] = V;
                    }
                    Bytes Coded = EncodeBytes(M, uint8_t(Bits), Sz.W, Sz.H, Interlaced,
                                              Pixels.data(), 1 << Bits);
                    Coded.push_back('!');
                    TByteInput In{Coded.data(), Coded.size()};
                    Bytes Decoded(Pixels.size(), 0xEE);
                    TWarningRecorder Rec;
                    DecodeLZW(In, Decoded.data(), Sz.W, Sz.H, Interlaced, Rec.Sink());
                    EXPECT_EQ(Decoded, Pixels) << Bits << " bits, " << Interlaced << ", " << M
                                               << ", " << Sz.W << "x" << Sz.H;
                    EXPECT_TRUE(Rec.Warnings.empty());
                    EXPECT_EQ(In.Pos, Coded.size() - 1); // right after the terminator
                }
            }
        }
    }
}

} // namespace
} // namespace mv
