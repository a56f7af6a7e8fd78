// morvellan-cli convert --clean run as a process: the ink's color, the sizes that crop, width
// and size give, PNG with real alpha, bad values refused before anything is written, and a
// picture without ink reported rather than saved.
#include "tests/cli/CliTestUtil.h"

#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <filesystem>

namespace mv::clitest {
namespace {

class CleanCli : public TCliDirTest {
protected:
    CleanCli() : TCliDirTest("clean_cli") {}
};

// Cream paper with a little grain, and a red ring of radius Radius and width 10 around the
// picture's center, its edges antialiased (4 x 4 samples a pixel). The ink lets through what
// a red pad does.
TBytes SealBmp(int32_t W, int32_t H, double Radius, bool Ink = true) {
    return Make24BitBmp(W, H, [=](int32_t X, int32_t Y) {
        int Hits = 0;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                const double D =
                    std::hypot(X + (i + 0.5) / 4 - W / 2.0, Y + (j + 0.5) / 4 - H / 2.0);
                Hits += Ink && std::abs(D - Radius) <= 5;
            }
        const double C = Hits / 16.0;
        const int Grain = (X * 7 ^ Y * 13) % 5;
        const double Paper[3] = {242.0 - Grain, 236.0 - Grain, 222.0 - Grain};
        const double Pad[3] = {0.86, 0.10, 0.14};
        uint32_t Color = 0;
        for (int c = 0; c < 3; ++c)
            Color =
                Color << 8 | static_cast<uint32_t>(std::lround(Paper[c] * (1 - C * (1 - Pad[c]))));
        return Color;
    });
}

std::unique_ptr<TGIFImage> LoadGIF(const std::string& Path) {
    auto G = std::make_unique<TGIFImage>();
    G->LoadFromFile(Path);
    return G;
}

TEST_F(CleanCli, OneInkColorAndATransparentPaper) {
    WriteBytes(In("a.bmp"), SealBmp(200, 160, 60));
    TRun R = Run({"convert", "--clean", "--ink", "#E60012", In("a.bmp")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, In("a.bmp") + " -> " + In("a.gif") + " (200 x 160, 2 colors)\n");
    auto G = LoadGIF(In("a.gif"));
    ASSERT_EQ(G->Frames().Count(), 1);
    TGIFSubImage* F = G->Frames().FrameAt(0);
    ASSERT_TRUE(F->HasTransparency());
    const int T = F->ControlExtension()->TransparentSlot();
    TGIFColorMap& Map = F->EffectiveMap();
    int64_t Ink = 0;
    for (int Y = 0; Y < F->Height(); ++Y)
        for (int X = 0; X < F->Width(); ++X) {
            const int I = F->PixelAt(X, Y);
            if (I == T) continue;
            ++Ink;
            ASSERT_EQ(Map.ColorAt(I), TripleToColor(0xE6, 0x00, 0x12)) << X << "," << Y;
        }
    // The ring's area (2 pi r x 10) within a few percent; the corners are paper.
    EXPECT_NEAR(double(Ink), 2 * 3.14159265 * 60 * 10, 150);
    EXPECT_EQ(F->PixelAt(0, 0), T);
    EXPECT_EQ(F->PixelAt(100, 80), T);
}

TEST_F(CleanCli, CropWidthAndSizeGiveTheSizesExpected) {
    // The ring's box: 130 x 130 pixels in a 200 x 160 picture.
    WriteBytes(In("a.bmp"), SealBmp(200, 160, 60));
    WriteBytes(In("big.bmp"), SealBmp(800, 600, 200));
    struct TCase {
        std::vector<std::string> Options;
        const char* Picture;
        int W, H;
    } Cases[] = {
        {{}, "a.bmp", 200, 160},
        {{"--crop"}, "a.bmp", 146, 146},         // 8 pixels of margin around the ink
        {{"--crop=0"}, "a.bmp", 130, 130},       //
        {{"--width", "400"}, "a.bmp", 400, 320}, // the picture at 400 wide
        {{"--crop=4", "--width", "65"}, "a.bmp", 73, 73},
        // 42 mm at 300 dpi is 496 pixels: the picture's width, or the ink's with --crop (the
        // margin then comes on top).
        {{"--size", "42", "--dpi", "300"}, "a.bmp", 496, 397},
        {{"--crop", "--size", "42", "--dpi", "300"}, "a.bmp", 512, 512},
        // The plain save's rule: 700 pixels or more on a side, 640 wide, unless --no-resize.
        {{}, "big.bmp", 640, 480},
        {{"--no-resize"}, "big.bmp", 800, 600},
        {{"--crop=0"}, "big.bmp", 410, 410},
    };
    for (const TCase& C : Cases) {
        std::vector<std::string> Args = {"convert", "--clean"};
        Args.insert(Args.end(), C.Options.begin(), C.Options.end());
        Args.push_back(In(C.Picture));
        std::string Shown;
        for (const std::string& A : C.Options) Shown += A + " ";
        TRun R = Run(Args);
        ASSERT_EQ(R.Status, 0) << Shown << R.Err;
        const std::string Gif =
            In(std::string(C.Picture).substr(0, std::strlen(C.Picture) - 4) + ".gif");
        auto G = LoadGIF(Gif);
        EXPECT_EQ(G->Width(), C.W) << Shown;
        EXPECT_EQ(G->Height(), C.H) << Shown;
        EXPECT_NE(R.Out.find(" (" + std::to_string(C.W) + " x " + std::to_string(C.H) + ", "),
                  std::string::npos)
            << Shown << R.Out;
    }
}

TEST_F(CleanCli, PngHasRealAlpha) {
    WriteBytes(In("a.bmp"), SealBmp(200, 160, 60));
    // -o's extension is changed to the format's.
    TRun R = Run({"convert", "--clean", "--format", "png", "-o", In("out.gif"), In("a.bmp")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(Written(), (std::vector<std::string>{"a.bmp", "out.png"}));
    const TBytes Png = ReadBytes(In("out.png"));
    png_image Image{};
    Image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&Image, Png.data(), Png.size()));
    EXPECT_TRUE(Image.format & PNG_FORMAT_FLAG_ALPHA);
    Image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> Pixels(PNG_IMAGE_SIZE(Image));
    ASSERT_TRUE(png_image_finish_read(&Image, nullptr, Pixels.data(), 0, nullptr));
    ASSERT_EQ(Image.width, 200u);
    ASSERT_EQ(Image.height, 160u);
    auto Alpha = [&](int X, int Y) { return Pixels[(size_t(Y) * 200 + X) * 4 + 3]; };
    EXPECT_EQ(Alpha(0, 0), 0);
    EXPECT_EQ(Alpha(100, 80), 0);
    EXPECT_EQ(Alpha(160, 80), 255); // on the ring (radius 60 from 100, 80)
    int Soft = 0;
    for (size_t i = 3; i < Pixels.size(); i += 4) Soft += Pixels[i] > 0 && Pixels[i] < 255;
    EXPECT_GT(Soft, 100); // the edges keep their coverage
    // Ink is red where it shows.
    const uint8_t* P = &Pixels[(size_t(80) * 200 + 160) * 4];
    EXPECT_GT(P[0], P[1] + 120);
}

TEST_F(CleanCli, BadValuesExitWithTwoAndWriteNothing) {
    WriteBytes(In("a.bmp"), SealBmp(200, 160, 60));
    const std::string A = In("a.bmp");
    struct TCase {
        std::vector<std::string> Args;
        const char* Message;
    } Cases[] = {
        {{"--clean", "--tolerance", "46"}, "--tolerance wants a whole number from -45 to 45"},
        {{"--clean", "--tolerance", "x"}, "--tolerance wants"},
        {{"--clean", "--ink", "rouge"}, "--ink wants auto, #RRGGBB or one of red, "},
        {{"--clean", "--ink", "#12"}, "not \"#12\""},
        {{"--clean", "--matte", "#GGGGGG"}, "--matte wants #RRGGBB or one of red, "},
        {{"--clean", "--crop=-1"}, "--crop wants a whole number from 0 to 10000"},
        {{"--clean", "--crop=wide"}, "--crop wants"},
        {{"--clean", "--width", "0"}, "--width wants a whole number from 1 to 65535"},
        {{"--clean", "--width", "70000"}, "--width wants"},
        {{"--clean", "--size", "0", "--dpi", "300"}, "--size wants a size in millimetres"},
        {{"--clean", "--size", "4x", "--dpi", "300"}, "--size wants"},
        {{"--clean", "--size", "42"}, "--size needs --dpi"},
        {{"--clean", "--dpi", "300"}, "--dpi needs --size"},
        {{"--clean", "--dpi", "0", "--size", "42"}, "--dpi wants a whole number from 1 to"},
        {{"--clean", "--size", "42", "--dpi", "300", "--width", "100"},
         "--width and --size cannot be used together"},
        {{"--clean", "--size", "900", "--dpi", "9000"}, "gives 318898 pixels; 1 to 65535"},
        {{"--clean", "--format", "jpg"}, "--format wants one of gif|png"},
        {{"--clean=yes"}, "--clean takes no value"},
        {{"--ink", "red"}, "--ink is an option of the clean-up: add --clean"},
        {{"--format", "png"}, "--format is an option of the clean-up"},
        {{"--crop"}, "--crop is an option of the clean-up"},
    };
    for (const TCase& C : Cases) {
        std::vector<std::string> Args = {"convert"};
        Args.insert(Args.end(), C.Args.begin(), C.Args.end());
        Args.push_back(A);
        std::string Shown;
        for (const std::string& W : C.Args) Shown += W + " ";
        TRun R = Run(Args);
        EXPECT_EQ(R.Status, 2) << Shown;
        EXPECT_EQ(R.Out, "") << Shown;
        EXPECT_NE(R.Err.find(C.Message), std::string::npos) << Shown << "\n" << R.Err;
        EXPECT_EQ(Written(), std::vector<std::string>{"a.bmp"}) << Shown;
    }
}

TEST_F(CleanCli, APictureWithoutInkIsReportedNotSaved) {
    WriteBytes(In("a.bmp"), SealBmp(200, 160, 60));
    WriteBytes(In("blank.bmp"), SealBmp(200, 160, 60, false));
    // An old file of that name stays as it was.
    WriteBytes(In("blank.gif"), {'o', 'l', 'd'});
    TRun R = Run({"convert", "--clean", "-j", "2", In("blank.bmp"), In("a.bmp")});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "morvellan-cli: " + In("blank.bmp") + ": no seal ink found in the picture\n");
    EXPECT_EQ(R.Out.rfind(In("a.bmp") + " -> " + In("a.gif") + " (200 x 160, ", 0), 0u) << R.Out;
    EXPECT_EQ(ReadBytes(In("blank.gif")), (TBytes{'o', 'l', 'd'}));
    EXPECT_EQ(Written(), (std::vector<std::string>{"a.bmp", "a.gif", "blank.bmp", "blank.gif"}));
}

// The plain conversion's color settings do nothing for the clean-up: said once, and the
// output is the same.
TEST_F(CleanCli, PlainColorOptionsSayTheyDoNothing) {
    WriteBytes(In("a.bmp"), SealBmp(200, 160, 60));
    TRun Plain = Run({"convert", "--clean", "-o", In("p.gif"), In("a.bmp")});
    ASSERT_EQ(Plain.Status, 0) << Plain.Err;
    TRun R = Run({"convert", "--clean", "--reduction", "octree", "--dither", "burkes", "-o",
                  In("q.gif"), In("a.bmp")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err, "morvellan-cli: warning: --reduction has no effect with --clean: the "
                     "clean-up makes its own table of ink shades\n"
                     "morvellan-cli: warning: --dither has no effect with --clean: the clean-up "
                     "makes its own table of ink shades\n");
    EXPECT_EQ(ReadBytes(In("p.gif")), ReadBytes(In("q.gif")));
}

TEST_F(CleanCli, HelpNamesTheCleanOptions) {
    TRun R = Run({"convert", "--help"});
    EXPECT_EQ(R.Status, 0);
    for (const char* Part :
         {"convert --clean [--tolerance N] [--ink auto|COLOR] [--matte COLOR] [--crop[=MARGIN]]",
          "[--width PX | --size MM --dpi N] [--format gif|png]", "--tolerance N",
          "--ink auto|COLOR", "--matte COLOR", "--crop[=MARGIN]", "--width PX", "--size MM --dpi N",
          "--format gif|png"})
        EXPECT_NE(R.Out.find(Part), std::string::npos) << Part;
}

} // namespace
} // namespace mv::clitest
