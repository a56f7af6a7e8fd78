// Coding a large JPEG's rows on a second thread while it is decoded: the row coder against the
// encoder on the whole frame, and the save with and without it giving the same file, the same
// error, no file left behind and no thread left running.
#include "convert/RowCoder.h"
#include "convert/SaveGIF.h"
#include "gif/codec/GIFEncoder.h"
#include "gif/codec/PixelDigest.h"
#include "platform/formats/Jpeg.h"
#include "tests/support/JpegWriter.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <jpeglib.h>
#include <thread>

namespace mv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The threads of this process, counted once a thread has been started and joined (a thread
// sanitizer starts a helper thread of its own with the first one).
size_t ThreadsAtRest() {
    std::thread([] {}).join();
    size_t N = 0;
    for ([[maybe_unused]] const auto& E : fs::directory_iterator("/proc/self/task")) ++N;
    return N;
}

// The threads of this process.
size_t ThreadCount() {
    size_t N = 0;
    for ([[maybe_unused]] const auto& E : fs::directory_iterator("/proc/self/task")) ++N;
    return N;
}

uint64_t Scramble(uint64_t X) {
    X ^= X >> 31;
    X *= 0x7FB5D329728EA185u;
    X ^= X >> 27;
    return X;
}

// A frame of W x H indices below Colors: runs broken by noise.
Bytes Indices(int32_t W, int32_t H, uint32_t Colors) {
    Bytes P(size_t(W) * H);
    for (size_t i = 0; i < P.size(); ++i)
        P[i] = uint8_t(Scramble(i % 97 == 0 ? i : i / 50) % Colors);
    return P;
}

Bytes CodeWhole(const Bytes& Pixels, int32_t W, int32_t H, uint8_t Bits, int32_t Colors) {
    Bytes Out;
    TLZWEncoder Encoder;
    Encoder.Encode([&](const uint8_t* B, size_t N) { Out.insert(Out.end(), B, B + N); }, Bits, W, H,
                   false, Pixels.data(), Colors);
    return Out;
}

TEST(RowCoder, CodesTheRowsAsTheEncoderCodesTheWholeFrame) {
    struct TCase {
        const char* Name;
        int32_t W, H;
        uint8_t Bits;
        int32_t Colors;
        size_t BlockBytes;
    } Cases[] = {
        {"a row per block, the queue full most of the time", 300, 200, 8, 216, 1},
        {"blocks of 3 rows, the last one short", 250, 100, 3, 5, 750},
        {"one block for the whole frame", 120, 90, 8, 256, TRowCoder::DefaultBlockBytes},
        {"one pixel", 1, 1, 2, 4, 1},
        {"one column", 1, 2000, 1, 2, 7},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const Bytes Pixels = Indices(C.W, C.H, uint32_t(C.Colors));
        TRowCoder Coder(C.W, C.H, C.Bits, C.Colors, C.BlockBytes);
        TPixelDigest Digest;
        for (int32_t Y = 0; Y < C.H; ++Y) {
            Coder.AddRow(Pixels.data() + size_t(Y) * C.W);
            Digest.AddRow(Pixels.data() + size_t(Y) * C.W, size_t(C.W));
        }
        const std::unique_ptr<TCodedImageData> Data = Coder.Finish();
        ASSERT_TRUE(Data);
        EXPECT_EQ(Data->Bytes, CodeWhole(Pixels, C.W, C.H, C.Bits, C.Colors));
        EXPECT_EQ(Data->PixelDigest, Digest.Value());
        EXPECT_EQ(Data->Width, C.W);
        EXPECT_EQ(Data->Height, C.H);
        EXPECT_EQ(Data->BitsPerPixel, C.Bits);
        EXPECT_EQ(Data->ColorCount, C.Colors);
    }
}

// A coder given up half-way (the decode failed) stops and is joined however far it got; one
// that got fewer rows than the frame has answers nothing, and so does one given a color
// outside the table (the save then codes the frame itself and raises what that raises).
TEST(RowCoder, StopsOnEveryWayOut) {
    const int32_t W = 200, H = 300;
    const Bytes Pixels = Indices(W, H, 216);
    const size_t Threads = ThreadsAtRest();
    for (int32_t Given : {0, 1, 57, H - 1}) {
        SCOPED_TRACE(Given);
        {
            TRowCoder Abandoned(W, H, 8, 216, 1);
            for (int32_t Y = 0; Y < Given; ++Y) Abandoned.AddRow(Pixels.data() + size_t(Y) * W);
        }
        TRowCoder Short(W, H, 8, 216, 1);
        for (int32_t Y = 0; Y < Given; ++Y) Short.AddRow(Pixels.data() + size_t(Y) * W);
        EXPECT_FALSE(Short.Finish());
        EXPECT_EQ(ThreadCount(), Threads);
    }
    TRowCoder Outside(W, H, 3, 5, 1);
    for (int32_t Y = 0; Y < H; ++Y) Outside.AddRow(Pixels.data() + size_t(Y) * W);
    EXPECT_FALSE(Outside.Finish());
    EXPECT_EQ(ThreadCount(), Threads);
}

// A JPEG of W x H pixels, Pixel(x, y, RGB) giving each one's color.
Bytes MakeJPEG(int W, int H, const std::function<void(int, int, uint8_t*)>& Pixel,
               bool Progressive = false) {
    testjpeg::TJpegWriteOptions O;
    O.Quality = 85;
    O.Progressive = Progressive;
    return testjpeg::WriteJPEG(W, H, O, [&](int y, uint8_t* Row) {
        for (int x = 0; x < W; ++x) Pixel(x, y, &Row[3 * size_t(x)]);
    });
}

// A scan: paper with specks, a red ring and dark strokes.
void Scan(int x, int y, uint8_t* RGB) {
    const int dx = x - 700, dy = y - 650, r2 = dx * dx + dy * dy;
    const uint8_t Speck = uint8_t(Scramble(uint64_t(y) * 7919 + uint64_t(x)) % 24);
    if (r2 > 400 * 400 && r2 < 460 * 460) {
        RGB[0] = uint8_t(200 + Speck), RGB[1] = uint8_t(30 + Speck), RGB[2] = 40;
    } else if ((x / 9 + y / 13) % 11 == 0) {
        RGB[0] = RGB[1] = RGB[2] = uint8_t(20 + Speck);
    } else {
        RGB[0] = uint8_t(230 + Speck), RGB[1] = uint8_t(226 + Speck), RGB[2] = uint8_t(210 + Speck);
    }
}

// A progressive JPEG whose later scan is refused by the decoder (spectral selection 63..0).
Bytes CorruptLaterScan(Bytes Data) {
    int Scans = 0;
    for (size_t i = 2; i + 1 < Data.size(); ++i) {
        if (Data[i] != 0xFF || Data[i + 1] != 0xDA || ++Scans < 4) continue;
        const size_t Components = Data[i + 4];
        const size_t Ss = i + 5 + 2 * Components;
        Data[Ss] = 63;
        Data[Ss + 1] = 0;
        return Data;
    }
    ADD_FAILURE() << "no fourth scan";
    return Data;
}

class CodeAlongside : public test::TScratchDirTest {
protected:
    CodeAlongside() : TScratchDirTest("code_alongside_tests") {}
    void WriteFile(const std::string& Name, const Bytes& Data) const {
        TMemoryStream S;
        S.WriteBuffer(Data.data(), int64_t(Data.size()));
        S.SaveToFile(Path(Name));
    }
    Bytes FileBytes(const std::string& Name) const {
        TMemoryStream S;
        S.LoadFromFile(Path(Name));
        return S.Bytes();
    }
    // Saves the picture in the file In as Out, with the second thread or without.
    TSaveResult Save(const std::string& In, const std::string& Out, TSaveOptions O, bool Along,
                     std::vector<std::string>* Warnings = nullptr) const {
        TPicture P;
        P.LoadFromFile(Path(In));
        O.CodeAlongside = Along;
        TSaveEvents E;
        if (Warnings) E.OnWarning = [Warnings](const std::string& W) { Warnings->push_back(W); };
        return SaveAsGIF(P, Path(Out), O, E);
    }
};

TEST_F(CodeAlongside, GivesTheFileOfTheSaveWithoutIt) {
    TSaveOptions Full;
    Full.AutoResize = false;
    TSaveOptions Dithered = Full;
    Dithered.DitherKind = dkFloydSteinberg;
    TSaveOptions RunLength = Full;
    RunLength.CompressionMethod = cpRunLength;
    const Bytes Scanned = MakeJPEG(1500, 1400, Scan);
    struct TCase {
        const char* Name;
        Bytes Data;
        TSaveOptions Options;
        bool Along; // whether the data is coded alongside
        bool Warns = false;
    } Cases[] = {
        {"a scan", Scanned, Full, true},
        {"a scan, dithered", Scanned, Dithered, true},
        {"a scan cut short (black rows after a warning)",
         Bytes(Scanned.begin(), Scanned.begin() + std::ptrdiff_t(Scanned.size() / 2)), Full, true,
         true},
        {"a progressive scan", MakeJPEG(1500, 1400, Scan, true), Full, true},
        {"noise",
         MakeJPEG(2049, 1024,
                  [](int x, int y, uint8_t* RGB) {
                      const uint64_t V = Scramble(uint64_t(y) << 32 | uint64_t(x));
                      RGB[0] = uint8_t(V), RGB[1] = uint8_t(V >> 8), RGB[2] = uint8_t(V >> 16);
                  }),
         Full, true},
        {"one flat color",
         MakeJPEG(1450, 1450, [](int, int, uint8_t* RGB) { RGB[0] = RGB[1] = RGB[2] = 128; }), Full,
         true},
        {"run-length coding (not coded alongside)", Scanned, RunLength, false},
        {"scaled to 640 wide (not coded alongside)", Scanned, TSaveOptions{}, false},
        {"a smaller picture (not coded alongside)", MakeJPEG(1400, 1400, Scan), Full, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteFile("in.jpg", C.Data);
        std::vector<std::string> WarningsOn, WarningsOff;
        const TSaveResult On = Save("in.jpg", "on.gif", C.Options, true, &WarningsOn);
        const TSaveResult Off = Save("in.jpg", "off.gif", C.Options, false, &WarningsOff);
        EXPECT_EQ(On.CodedAlongside, C.Along);
        EXPECT_FALSE(Off.CodedAlongside);
        EXPECT_EQ(FileBytes("on.gif"), FileBytes("off.gif"));
        EXPECT_EQ(WarningsOn, WarningsOff);
        EXPECT_EQ(!WarningsOn.empty(), C.Warns);
        EXPECT_EQ(On.Bytes, Off.Bytes);
        EXPECT_EQ(On.Colors, Off.Colors);
    }
}

// A decode that fails once the coder runs gives the error of the save without it, leaves no
// file (not even a temporary one, and what was at the target stays) and no thread.
TEST_F(CodeAlongside, AFailedDecodeLeavesNoFileAndNoThread) {
    TSaveOptions Full;
    Full.AutoResize = false;
    WriteFile("in.jpg", CorruptLaterScan(MakeJPEG(1500, 1400, Scan, true)));
    WriteFile("kept.gif", Bytes{1, 2, 3});
    const size_t Threads = ThreadsAtRest();
    std::string Messages[2];
    for (bool Along : {true, false}) {
        try {
            Save("in.jpg", Along ? "new.gif" : "kept.gif", Full, Along);
            ADD_FAILURE() << "no exception";
        } catch (const EJPEG& E) {
            Messages[Along] = E.what();
        }
        EXPECT_EQ(ThreadCount(), Threads);
    }
    EXPECT_FALSE(Messages[1].empty());
    EXPECT_EQ(Messages[1], Messages[0]);
    std::vector<std::string> Left = Files();
    std::sort(Left.begin(), Left.end());
    EXPECT_EQ(Left, (std::vector<std::string>{"in.jpg", "kept.gif"}));
    EXPECT_EQ(FileBytes("kept.gif"), (Bytes{1, 2, 3}));
}

} // namespace
} // namespace mv
