#include "convert/SaveConversion.h"

#include "gif/GIFFrame.h"
#include "gif/color/Ditherers.h"
#include "platform/formats/Jpeg.h"
#include "tests/support/CubeTable.h"
#include "tests/support/JpegWriter.h"

#include <gtest/gtest.h>

#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <jpeglib.h>

namespace mv {
namespace {

std::vector<uint8_t> SealBytes() {
    std::ifstream F(std::string(MORVELLAN_SOURCE_DIR) + "/samples/seal.jpg", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(F), {});
}

void LoadJPEG(TJPEGImage& J, const std::vector<uint8_t>& Bytes) {
    TMemoryStream S;
    S.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    S.SetPosition(0);
    J.LoadFromStream(S);
}

// A JPEG of W x H pixels with stripes and gradients, so that dropped rows and columns show.
std::vector<uint8_t> StripedJPEG(int W, int H) {
    testjpeg::TJpegWriteOptions O;
    O.Quality = 90;
    return testjpeg::WriteJPEG(W, H, O, [&](int y, uint8_t* Row) {
        for (int x = 0; x < W; ++x) {
            Row[3 * x] = static_cast<uint8_t>((x * 7) % 256);
            Row[3 * x + 1] = static_cast<uint8_t>(y % 3 == 0 ? 240 : y * 255 / H);
            Row[3 * x + 2] = static_cast<uint8_t>(x % 5 == 0 ? 20 : (x + y) % 256);
        }
    });
}

// The colors of the cube table as 8 x 8 blocks side by side, stored without the YCbCr
// transform at quality 100, so that each block decodes to its color exactly.
std::vector<uint8_t> CubeTableJPEG() {
    const int N = static_cast<int>(std::size(cubetest::CubeCases)), W = 8 * N, H = 8;
    testjpeg::TJpegWriteOptions O;
    O.Stored = JCS_RGB;
    O.Quality = 100;
    return testjpeg::WriteJPEG(W, H, O, [&](int, uint8_t* Row) {
        for (int x = 0; x < W; ++x) {
            const cubetest::TCubeCase& Case = cubetest::CubeCases[x / 8];
            Row[3 * x] = Case.Red, Row[3 * x + 1] = Case.Green, Row[3 * x + 2] = Case.Blue;
        }
    });
}

std::vector<uint8_t> BitmapFile(TBitmap& B) {
    TMemoryStream S;
    B.SaveToStream(S);
    return S.Bytes();
}

std::vector<uint8_t> Saved(TGIFImage& G) {
    TMemoryStream S;
    G.SaveToStream(S);
    return S.Bytes();
}

// A JPEG not decoded yet goes to the cube row by row as it is decoded; the file is the one its
// decoded 24-bit bitmap gives, for every ditherer and for a file cut short.
TEST(SaveConversion, JPEGReducedWhileDecodingGivesTheFileOfItsDecodedBitmap) {
    const std::vector<uint8_t> Seal = SealBytes();
    ASSERT_GT(Seal.size(), 1000u);
    const std::vector<uint8_t> Cut(Seal.begin(), Seal.begin() + Seal.size() / 3);
    struct TCase {
        const std::vector<uint8_t>* File;
        TDitherKind Kind;
    } Cases[] = {{&Seal, dkNearest}, {&Seal, dkFloydSteinberg}, {&Seal, dkStucki},
                 {&Seal, dkSierra},  {&Seal, dkJaJuNi},         {&Seal, dkSteveArche},
                 {&Seal, dkBurkes},  {&Cut, dkNearest},         {&Cut, dkFloydSteinberg}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << (C.File == &Cut ? "cut, " : "") << "dither " << C.Kind);
        TJPEGImage Streamed, Decoded;
        LoadJPEG(Streamed, *C.File);
        LoadJPEG(Decoded, *C.File);
        ASSERT_NE(Decoded.Bitmap(), nullptr);

        TGIFImage A, B;
        A.DitherKind = B.DitherKind = C.Kind;
        AssignForSave(A, &Streamed);
        EXPECT_FALSE(Streamed.Decoded()); // the full-color picture was never made
        AssignForSave(B, &Decoded);
        const std::vector<uint8_t> Want = Saved(B);
        EXPECT_TRUE(Saved(A) == Want);
    }
}

// Reduced while it is decoded, each color goes to its nearest cube entry, as every other
// path to the cube takes it.
TEST(SaveConversion, JPEGReducedWhileDecodingTakesTheNearestCubeEntries) {
    const std::vector<uint8_t> File = CubeTableJPEG();
    TJPEGImage Decoded, Streamed;
    LoadJPEG(Decoded, File);
    LoadJPEG(Streamed, File);
    // The blocks decode to their colors exactly (else the table would not be what is asked).
    TBitmap* B = Decoded.Bitmap();
    ASSERT_NE(B, nullptr);
    ASSERT_EQ(B->PixelFormat(), pf24bit);
    for (int y = 0; y < B->Height(); ++y) {
        const auto* Row = static_cast<const uint8_t*>(B->ScanLine(y));
        for (int x = 0; x < B->Width(); ++x) {
            const cubetest::TCubeCase& C = cubetest::CubeCases[x / 8];
            ASSERT_EQ(Row[3 * x + 2], C.Red) << x << "," << y;
            ASSERT_EQ(Row[3 * x + 1], C.Green) << x << "," << y;
            ASSERT_EQ(Row[3 * x], C.Blue) << x << "," << y;
        }
    }

    TGIFImage GIF;
    AssignForSave(GIF, &Streamed);
    EXPECT_FALSE(Streamed.Decoded()); // the row-by-row reduction ran
    ASSERT_EQ(GIF.Frames().Count(), 1);
    TGIFSubImage* Frame = GIF.Frames().FrameAt(0);
    for (int y = 0; y < Frame->Height(); ++y)
        for (int x = 0; x < Frame->Width(); ++x)
            ASSERT_EQ(Frame->RowPointer(y)[x], cubetest::CubeCases[x / 8].Index) << x << "," << y;
}

// A JPEG not decoded yet is scaled down keeping only the rows the stretch takes; the 8-bit
// bitmap is the one the stretch of its decoded bitmap gives, also where the height grows (the
// whole picture is decoded then) and for a file cut short.
TEST(SaveConversion, JPEGScaledWhileDecodingGivesTheBitmapOfItsDecodedPicture) {
    const std::vector<uint8_t> Seal = SealBytes();
    struct TCase {
        const char* Name;
        std::vector<uint8_t> File;
    } Cases[] = {{"1001 x 703", StripedJPEG(1001, 703)},
                 {"703 x 1500", StripedJPEG(703, 1500)},
                 {"2000 x 701", StripedJPEG(2000, 701)},
                 {"500 x 800", StripedJPEG(500, 800)},
                 {"seal", Seal},
                 {"seal cut", std::vector<uint8_t>(Seal.begin(), Seal.begin() + Seal.size() / 2)}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TJPEGImage Streamed, Decoded;
        LoadJPEG(Streamed, C.File);
        LoadJPEG(Decoded, C.File);
        ASSERT_NE(Decoded.Bitmap(), nullptr);
        std::unique_ptr<TBitmap> A = DownscaleForSave(&Streamed, true);
        std::unique_ptr<TBitmap> B = DownscaleForSave(&Decoded, true);
        ASSERT_TRUE(A && B);
        EXPECT_EQ(A->Width(), ResizeWidth);
        EXPECT_EQ(A->Height(), ScaledHeight(Streamed.Width(), Streamed.Height(), ResizeWidth));
        EXPECT_TRUE(BitmapFile(*A) == BitmapFile(*B));
    }
}

} // namespace
} // namespace mv
