// The clean-up's save of both programs: every kind of picture reaches the clean-up as the
// pixels it shows, and a picture that cannot be cleaned leaves the file that was there.
#include "convert/SaveClean.h"

#include "platform/formats/Jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace mv {
namespace {

namespace fs = std::filesystem;

// A red ring on cream paper (or the paper alone) as a 24-bit bitmap of two colors, which an
// 8-bit copy and a GIF image of that copy hold exactly.
std::unique_ptr<TBitmap> TwoColorSeal(int W, int H, bool Ink = true) {
    auto B = std::make_unique<TBitmap>();
    B->SetPixelFormat(pf24bit);
    B->SetSize(W, H);
    for (int Y = 0; Y < H; ++Y) {
        auto* Row = static_cast<uint8_t*>(B->ScanLine(Y));
        for (int X = 0; X < W; ++X) {
            const double D = std::hypot(X + 0.5 - W / 2.0, Y + 0.5 - H / 2.0);
            const bool On = Ink && std::abs(D - W / 3.0) <= 4;
            Row[3 * X] = On ? 31 : 222, Row[3 * X + 1] = On ? 24 : 236,
                    Row[3 * X + 2] = On ? 208 : 242;
        }
    }
    return B;
}

TCleanResult CleanOf(TGraphic* Graphic, bool Copy = false) {
    return TCleanSource(Graphic, Copy).Clean({});
}

TEST(SaveClean, EveryKindOfPictureIsCleanedAsItShows) {
    std::unique_ptr<TBitmap> Deep = TwoColorSeal(120, 100);
    const TCleanResult Want = CleanOf(Deep.get());
    ASSERT_GT(Want.InkPixels, 1000);
    EXPECT_EQ(CleanOf(Deep.get(), true).RGBA, Want.RGBA);
    // The same pixels at 32 and 8 bits, and as a GIF image copied from the 8-bit bitmap.
    TBitmap Wide;
    Wide.Assign(Deep.get());
    Wide.SetPixelFormat(pf32bit);
    EXPECT_EQ(CleanOf(&Wide).RGBA, Want.RGBA);
    TBitmap Indexed;
    Indexed.Assign(Deep.get());
    Indexed.SetPixelFormat(pf8bit);
    const TCleanResult FromIndexed = CleanOf(&Indexed);
    TGIFImage G;
    G.Assign(&Indexed);
    EXPECT_EQ(CleanOf(&G).RGBA, FromIndexed.RGBA);
    EXPECT_EQ(FromIndexed.InkBox.Width, Want.InkBox.Width);
    // The 24-bit bitmap is read, not changed.
    EXPECT_EQ(Deep->PixelFormat(), pf24bit);
}

// A JPEG is decoded from its bytes at 24 bits, decoded for display or not.
TEST(SaveClean, AJpegIsCleanedFromItsOwnBytes) {
    TJPEGImage J;
    J.LoadFromFile(std::string(MORVELLAN_SOURCE_DIR) + "/samples/seal.jpg");
    const int W = J.Width(), H = J.Height();
    std::vector<uint8_t> Pixels(size_t(W) * H * 3);
    std::vector<uint8_t*> Rows(static_cast<size_t>(H));
    for (int Y = 0; Y < H; ++Y) Rows[size_t(Y)] = &Pixels[size_t(Y) * W * 3];
    TJPEGDecodeResult Decoded;
    DecodeJPEG(J.Data().data(), J.Data().size(), TJPEGOutput::BGR24, W, H, Rows.data(), Decoded);
    const TCleanResult Want = CleanSeal(Pixels.data(), W, H, size_t(W) * 3, {});
    EXPECT_EQ(CleanOf(&J).RGBA, Want.RGBA);
    EXPECT_FALSE(J.Decoded());
    J.Bitmap();
    EXPECT_EQ(CleanOf(&J, true).RGBA, Want.RGBA);
}

TEST(SaveClean, AFailureKeepsTheFileThatWasThere) {
    std::string Pattern = fs::temp_directory_path() / "save_clean_tests.XXXXXX";
    ASSERT_NE(mkdtemp(Pattern.data()), nullptr);
    const std::string Dir = Pattern, Out = Dir + "/seal.gif";
    {
        TMemoryStream Old;
        Old.WriteBuffer("old", 3);
        Old.SaveToFile(Out);
    }
    TPicture Blank;
    Blank.TakeGraphic(TwoColorSeal(80, 60, false));
    EXPECT_THROW(SaveCleanSeal(Blank, Out, {}), ENoSealInk);
    TPicture Empty;
    EXPECT_THROW(SaveCleanSeal(Empty, Out, {}), EInvalidGraphic);
    TCleanSaveOptions Png;
    Png.Format = cfPNG;
    TPicture Seal;
    Seal.TakeGraphic(TwoColorSeal(80, 60));
    const TSaveResult Saved = SaveCleanSeal(Seal, Dir + "/seal.png", Png);
    EXPECT_EQ(Saved.Width, 80);
    std::vector<std::string> Names;
    for (const auto& E : fs::directory_iterator(Dir)) Names.push_back(E.path().filename());
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Names, (std::vector<std::string>{"seal.gif", "seal.png"}));
    TMemoryStream Kept;
    Kept.LoadFromFile(Out);
    EXPECT_EQ(Kept.Bytes(), (std::vector<uint8_t>{'o', 'l', 'd'}));
    fs::remove_all(Dir);
}

} // namespace
} // namespace mv
