// A frame's image data on streams: the decoder fed from a memory stream (read in place) and
// from any other stream (read ahead), the encoders writing to a stream, and the encoders'
// stream classes.
#include "gif/GIFImageData.h"
#include "tests/support/GIFTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace mv {
namespace {

using test::Bytes;

// A stream over bytes that is not a memory stream and hands out at most Piece bytes a read.
class TTrickleStream : public TStream {
public:
    TTrickleStream(Bytes Data, int64_t Piece) : FData(std::move(Data)), FPiece(Piece) {}
    int64_t Read(void* Buffer, int64_t Count) override {
        const int64_t N = std::max<int64_t>(
            0, std::min({Count, FPiece, static_cast<int64_t>(FData.size()) - FPos}));
        if (N > 0) std::copy_n(FData.data() + FPos, N, static_cast<uint8_t*>(Buffer));
        FPos += N;
        return N;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        FPos = Origin == soBeginning ? Offset
               : Origin == soCurrent ? FPos + Offset
                                     : static_cast<int64_t>(FData.size()) + Offset;
        return FPos;
    }

private:
    Bytes FData;
    int64_t FPiece;
    int64_t FPos = 0;
};

// A memory stream that takes only its first Capacity bytes; later writes write nothing.
class TFullStream : public TMemoryStream {
public:
    explicit TFullStream(int64_t Capacity) : FCapacity(Capacity) {}
    int64_t Write(const void* Buffer, int64_t Count) override {
        const int64_t N = std::max<int64_t>(0, std::min(Count, FCapacity - Size()));
        return N > 0 ? TMemoryStream::Write(Buffer, N) : 0;
    }

private:
    int64_t FCapacity;
};

// An item that keeps the warnings reported to it, with their severity.
class TReporter : public TGIFItem {
public:
    TReporter() : TGIFItem(nullptr) {}
    void ReportWarning(uint8_t Severity, const std::string& Message) override {
        Warnings.push_back(std::to_string(Severity) + ":" + Message);
    }
    void SaveToStream(TStream&) override {}
    void LoadFromStream(TStream&) override {}
    std::vector<std::string> Warnings;
};

struct TRun {
    Bytes Pixels;
    std::vector<std::string> Warnings;
    std::string Error;
    int64_t Read = 0; // how far the stream moved
};

TRun DecodeFrom(TStream& Stream, int64_t Start, int32_t Width, int32_t Height) {
    TRun R;
    R.Pixels.assign(size_t(Width) * Height, 0xEE);
    TReporter Reporter;
    Stream.SetPosition(Start);
    try {
        DecodeImageData(Stream, R.Pixels.data(), Width, Height, false, &Reporter);
    } catch (const GIFException& E) {
        R.Error = E.what();
    }
    R.Warnings = Reporter.Warnings;
    R.Read = Stream.Position() - Start;
    return R;
}

TEST(ImageDataTest, DecoderLeavesTheStreamRightAfterWhatItRead) {
    const Bytes Prefix{0x21, 0xFE, 0x00}; // bytes before the data: the stream starts there
    const Bytes Trailer{0x3B, 0x3B, 0x3B};
    const struct {
        const char* Name;
        Bytes Data;
        int32_t Width;
        Bytes Pixels;
        std::vector<std::string> Warnings;
        std::string Error;
        int64_t Read; // -1: the whole data
    } Cases[] = {
        {"clear and end", {0x02, 0x01, 0x2C, 0x00}, 2, {0xEE, 0xEE}, {}, "", -1},
        // Codes 4 1 2 5 at 3 bits, then a sub-block after the end code, skipped unread.
        {"data after the end",
         {0x02, 0x02, 0x8C, 0x0A, 0x02, 0xAA, 0xBB, 0x00},
         2,
         {1, 2},
         {},
         "",
         -1},
        // Codes 4 1 2 3 at 3 bits, then 0 at 4 bits, no end code: the read after the
        // terminator under-runs.
        {"no end code",
         {0x02, 0x02, 0x8C, 0x06, 0x00},
         5,
         {1, 2, 3, 0, 0xEE},
         {"1:Decoder bit buffer under-run"},
         "",
         -1},
        // The length byte promises 9 bytes where 2 follow before the end of the stream.
        {"cut short",
         {0x02, 0x09, 0x8C, 0x06},
         4,
         {1, 2, 3, 0},
         {"1:Premature end of data"},
         "",
         -1},
        {"nothing at all", {}, 2, {0xEE, 0xEE}, {}, "", 0},
        {"only the code size", {0x02}, 2, {0xEE, 0xEE}, {}, "", 1},
        {"code size 12", {0x0C, 0x01, 0x00, 0x00}, 2, {0xEE, 0xEE}, {}, "Invalid GIF data", 1},
        // Codes 256 5 259 0 259: entry 259 is its own prefix.
        {"circular",
         {0x08, 0x07, 0x00, 0x0B, 0x0C, 0x04, 0x30, 0x30, 0x20, 0x00},
         9,
         {5, 5, 5, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
         {},
         "Circular decoder table entry",
         -1},
    };
    for (const auto& C : Cases) {
        // The cut-short case ends with the stream; the others have a trailer after the data.
        const bool CutShort = std::string(C.Name) == "cut short" || C.Data.size() < 2;
        Bytes All = test::Concat({Prefix, C.Data});
        if (!CutShort) All = test::Concat({All, Trailer});
        const int64_t Read = C.Read < 0 ? int64_t(C.Data.size()) : C.Read;

        TMemoryStream Memory;
        test::Fill(Memory, All);
        const TRun M = DecodeFrom(Memory, int64_t(Prefix.size()), C.Width, 1);
        EXPECT_EQ(M.Pixels, C.Pixels) << C.Name;
        EXPECT_EQ(M.Warnings, C.Warnings) << C.Name;
        EXPECT_EQ(M.Error, C.Error) << C.Name;
        EXPECT_EQ(M.Read, Read) << C.Name;
        // Any other stream is read ahead, in pieces as small as it hands out.
        for (int64_t Piece : {1, 3, 4096}) {
            TTrickleStream Other(All, Piece);
            const TRun O = DecodeFrom(Other, int64_t(Prefix.size()), C.Width, 1);
            EXPECT_EQ(O.Pixels, C.Pixels) << C.Name << ", pieces of " << Piece;
            EXPECT_EQ(O.Warnings, C.Warnings) << C.Name << ", pieces of " << Piece;
            EXPECT_EQ(O.Error, C.Error) << C.Name << ", pieces of " << Piece;
            EXPECT_EQ(O.Read, Read) << C.Name << ", pieces of " << Piece;
        }
    }
}

TEST(ImageDataTest, EncoderWritesSubBlocksWholeAndSingleBytesPlainly) {
    Bytes Pixels(3000);
    for (size_t i = 0; i < Pixels.size(); ++i) Pixels[i] = uint8_t(i * 7 % 256);
    auto Encode = [&](TStream& S) {
        EncodeImageData(S, *CreateGIFEncoder(cpLZW), 8, 100, 30, false, Pixels.data(), 256);
    };
    TMemoryStream Whole;
    Encode(Whole);
    const Bytes& Coded = Whole.Bytes();
    ASSERT_GT(Coded.size(), 2u + 256 + 1);
    EXPECT_EQ(Coded.front(), 8);
    EXPECT_EQ(Coded[1], 255);
    EXPECT_EQ(Coded.back(), 0);
    // A stream that refuses the terminator: unnoticed, as every single byte the library writes.
    TFullStream NoTerminator(int64_t(Coded.size()) - 1);
    EXPECT_NO_THROW(Encode(NoTerminator));
    EXPECT_EQ(NoTerminator.Bytes(), Bytes(Coded.begin(), Coded.end() - 1));
    // One that refuses part of a sub-block: the stream's write error.
    for (int64_t Capacity : {0, 1, 100, 257}) {
        TFullStream Short(Capacity);
        EXPECT_THROW(Encode(Short), EWriteError) << Capacity;
    }
}

TEST(GIFWriterTest, CutsSubBlocksAndRefusesOtherOperations) {
    TMemoryStream Target;
    {
        TGIFWriter W(Target);
        for (int i = 0; i < 256; ++i) W.PutByte(uint8_t(i));
        EXPECT_EQ(W.Write("ab", 2), 2);
        EXPECT_THROW(W.Position(), Exception);
        char C;
        try {
            W.Read(&C, 1);
            FAIL();
        } catch (const GIFException&) {
            FAIL() << "must be the base exception class";
        } catch (const Exception& E) {
            EXPECT_STREQ(E.what(), "Invalid stream operation");
        }
        EXPECT_THROW(W.Seek(0, soBeginning), Exception);
    }
    const Bytes& B = Target.Bytes();
    ASSERT_EQ(B.size(), 256u + 4);
    EXPECT_EQ(B[0], 255);
    EXPECT_EQ(B[255], 254);
    EXPECT_EQ(B[256], 3);
    EXPECT_EQ(B[257], 255);
    EXPECT_EQ(B[258], 'a');

    TGIFStream Bare(Target);
    EXPECT_THROW(Bare.Write("x", 1), Exception);
    EXPECT_THROW(Bare.Size(), Exception);

    // The rest of a write across a block boundary waits for the last block, which the
    // destructor writes; FlushBlock with nothing pending writes a zero-length block.
    TMemoryStream Long;
    {
        TGIFWriter W(Long);
        const Bytes Data(300, 5);
        W.Write(Data.data(), 300);
        EXPECT_TRUE(W.Pending());
    }
    ASSERT_EQ(Long.Size(), 256 + 46);
    EXPECT_EQ(Long.Bytes()[256], 45);
    TMemoryStream Empty;
    TGIFWriter(Empty).FlushBlock();
    EXPECT_EQ(Empty.Bytes(), Bytes{0});
}

} // namespace
} // namespace mv
