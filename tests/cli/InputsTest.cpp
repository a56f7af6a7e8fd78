// morvellan-cli and what it is given, run as a process: it never writes over what it did not
// make, counts only outputs it wrote, says when options do nothing, reports damaged input
// (and fails it with --strict), and extracts frames as PNG or BMP files.
#include "tests/cli/CliTestUtil.h"

#include "gif/GIFImage.h"
#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/formats/PngWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace mv::clitest {
namespace {

namespace fs = std::filesystem;

const std::string Seal = std::string(MORVELLAN_SOURCE_DIR) + "/samples/seal.jpg";
const std::string GifData = std::string(MORVELLAN_TEST_DATA) + "/giflib/";
const std::string SmallGIF = GifData + "giflib_8bit_157x93.gif";
const std::string TwoFrames = GifData + "giflib_two_frames.gif";

class Inputs : public TCliDirTest {
protected:
    Inputs() : TCliDirTest("cli_inputs") {}
    // The first 1/Divisor of a file.
    void CopyCut(const std::string& From, const std::string& Name, size_t Divisor) {
        TBytes B = ReadBytes(From);
        B.resize(B.size() / Divisor);
        WriteBytes(In(Name), B);
    }
};

// "morvellan-cli: FILE: " before a message.
std::string On(const std::string& File) {
    return "morvellan-cli: " + File + ": ";
}

// No output is written over a picture of the batch, whatever name or link leads to it; the
// pictures stay as they were and nothing else is written.
TEST_F(Inputs, NoCommandWritesOverItsInputs) {
    Copy(SmallGIF, "x.gif");
    Copy(Seal, "a.jpg");
    Copy(TwoFrames, "a.gif");
    fs::create_symlink(In("x.gif"), In("link.gif"));
    fs::create_hard_link(In("x.gif"), In("hard.gif"));
    fs::create_hard_link(In("x.gif"), In("hard.png"));
    const TBytes X = ReadBytes(In("x.gif")), A = ReadBytes(In("a.gif"));
    const std::string Itself = "is the picture itself: nothing is written";
    struct TCase {
        std::vector<std::string> Args;
        std::string Err; // the whole of standard error
    } Cases[] = {
        {{"convert", In("x.gif")},
         On(In("x.gif")) + "The output " + In("x.gif") + " " + Itself +
             " (name another with -o or -d)\n"},
        {{"convert", In("link.gif"), "-o", In("x.gif")},
         On(In("link.gif")) + "The output " + In("x.gif") + " " + Itself +
             " (name another with -o or -d)\n"},
        {{"convert", In("hard.gif")},
         On(In("hard.gif")) + "The output " + In("hard.gif") + " " + Itself +
             " (name another with -o or -d)\n"},
        {{"convert", "-j", "2", In("a.jpg"), In("a.gif")},
         On(In("a.jpg")) + "The output " + In("a.gif") + " is the picture " + In("a.gif") +
             " of this batch: nothing is written\n" + On(In("a.gif")) + "The output " +
             In("a.gif") + " " + Itself + " (name another with -o or -d)\n"},
        {{"optimize", In("x.gif"), "-o", In("hard.gif")},
         On(In("x.gif")) + "The output " + In("hard.gif") +
             " would write over the GIF itself (use --in-place for that)\n"},
        {{"optimize", In("a.gif"), "-d", Dir, In("link.gif")},
         On(In("a.gif")) + "The output " + Dir + "/a.gif would write over the GIF itself (use " +
             "--in-place for that)\n" + On(In("link.gif")) + "The output " + Dir +
             "/link.gif would write over the GIF itself (use --in-place for that)\n"},
        {{"render", In("x.gif"), "-o", In("hard.png")},
         On(In("x.gif")) + "The output would write over the GIF itself\n"},
        {{"extract", In("x.gif"), "--frame", "0", "-o", In("hard.png")},
         On(In("x.gif")) + "The output " + In("hard.png") + " would write over the GIF itself\n"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Args[0] + " " + C.Args[1]);
        TRun R = Run(C.Args);
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(R.Err, C.Err);
        EXPECT_EQ(ReadBytes(In("x.gif")), X);
        EXPECT_EQ(ReadBytes(In("a.gif")), A);
        EXPECT_TRUE(fs::is_symlink(In("link.gif")));
        EXPECT_EQ(Written(), (std::vector<std::string>{"a.gif", "a.jpg", "hard.gif", "hard.png",
                                                       "link.gif", "x.gif"}));
    }
    // optimize: an output that is another GIF of the batch is refused; the others go on.
    Copy(TwoFrames, "b.gif");
    Copy(TwoFrames, "b.optimized.gif");
    const TBytes B = ReadBytes(In("b.optimized.gif"));
    TRun R = Run({"optimize", In("b.gif"), In("b.optimized.gif")});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, On(In("b.gif")) + "The output " + In("b.optimized.gif") + " is the GIF " +
                         In("b.optimized.gif") + " of this batch: nothing is written\n");
    EXPECT_EQ(ReadBytes(In("b.optimized.gif")), B);
    EXPECT_TRUE(fs::exists(In("b.optimized.optimized.gif")));
}

// A picture that fails writes nothing, so the next picture of the same output name is tried;
// once one is written, the ones after it are refused. The same at any number of jobs.
TEST_F(Inputs, OnlyOutputsActuallyWrittenCountAsWritten) {
    WriteBytes(In("p.bmp"), {});
    Copy(Seal, "p.jpg");
    Copy(TwoFrames, "p.gif");
    WriteBytes(In("q.bmp"), {});
    WriteBytes(In("q.jpg"), {'n', 'o', 't'});
    for (const char* Jobs : {"1", "3"}) {
        SCOPED_TRACE(Jobs);
        fs::remove_all(In("out"));
        TRun R = Run({"convert", "-j", Jobs, "-d", In("out"), In("p.bmp"), In("q.bmp"), In("p.jpg"),
                      In("q.jpg"), In("p.gif")});
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Out, In("p.jpg") + " -> " + In("out/p.gif") + " (640 x 640, 256 colors)\n");
        EXPECT_EQ(R.Err, On(In("p.bmp")) + "p.bmp is an empty file (0 bytes)\n" + On(In("q.bmp")) +
                             "q.bmp is an empty file (0 bytes)\n" + On(In("q.jpg")) +
                             "Not a JPEG file: starts with 0x6e 0x6f\n" + On(In("p.gif")) +
                             In("out/p.gif") + " is already written from " + In("p.jpg") + "\n");
        EXPECT_EQ(Written("out"), std::vector<std::string>{"p.gif"});
    }
    // optimize likewise: the GIF that fails leaves the name to the next one.
    fs::create_directories(In("one"));
    fs::create_directories(In("two"));
    WriteBytes(In("one/a.gif"), {'G', 'I', 'F', '8', '9', 'a', 1});
    Copy(TwoFrames, "two/a.gif");
    Copy(TwoFrames, "a.gif");
    TRun O = Run({"optimize", "-d", In("opt"), In("one/a.gif"), In("two/a.gif"), In("a.gif")});
    EXPECT_EQ(O.Status, 1);
    EXPECT_EQ(O.Out.rfind(In("two/a.gif") + " -> " + In("opt/a.gif"), 0), 0u) << O.Out;
    EXPECT_EQ(std::count(O.Err.begin(), O.Err.end(), '\n'), 2) << O.Err;
    EXPECT_NE(O.Err.find(On(In("a.gif")) + In("opt/a.gif") + " is already written from " +
                         In("two/a.gif") + "\n"),
              std::string::npos)
        << O.Err;
}

// --reduction, --dither and --palette-bits say so once per run and reason when they do
// nothing; the file is the one the defaults write.
TEST_F(Inputs, OptionsThatDoNothingSaySo) {
    Copy(Seal, "seal.jpg");
    Copy(Seal, "seal2.jpg");
    Copy(TwoFrames, "t.gif");
    {
        TBitmap Eight;
        Eight.SetWidth(20);
        Eight.SetHeight(10);
        Eight.SetPixelFormat(pf8bit);
        Eight.SaveToFile(In("eight.bmp"));
    }
    ASSERT_EQ(Run({"convert", In("seal.jpg"), "-o", In("default.gif")}).Status, 0);
    const std::string Scaled =
        "the picture was scaled into the 8-bit halftone palette; add --no-resize\n";
    struct TCase {
        std::vector<std::string> Args;
        std::string Err;
    } Cases[] = {
        {{"--reduction", "octree", In("seal.jpg")},
         On(In("seal.jpg")) + "--reduction has no effect: " + Scaled},
        {{"--reduction", "octree", "--dither", "stucki", "-d", In("out"), In("seal.jpg"),
          In("seal2.jpg")},
         On(In("seal.jpg")) + "--reduction and --dither have no effect: " + Scaled},
        {{"--reduction", "octree", "--dither", "stucki", "--palette-bits", "3", In("seal.jpg")},
         On(In("seal.jpg")) + "--reduction, --dither and --palette-bits have no effect: " + Scaled},
        {{"--dither", "burkes", "-d", In("out"), In("t.gif"), In("eight.bmp"), In("seal.jpg")},
         On(In("t.gif")) + "--dither has no effect: the picture is a GIF, copied frame by frame\n" +
             On(In("eight.bmp")) +
             "--dither has no effect: the picture has 8 bits per pixel or fewer and keeps its "
             "own colors\n" +
             On(In("seal.jpg")) + "--dither has no effect: " + Scaled},
        {{"--palette-bits", "4", In("seal.jpg")},
         "morvellan-cli: --palette-bits has no effect: it sets the colors of --reduction octree "
         "only\n"},
        {{"--reduction", "none", "--dither", "sierra", In("seal.jpg")},
         "morvellan-cli: --dither has no effect: --reduction none keeps the colors as they are\n" +
             On(In("seal.jpg")) + "--reduction has no effect: " + Scaled},
        {{"-q", "--reduction", "octree", In("seal.jpg")}, ""},
        {{"--reduction", "netscape216", "--no-resize", In("seal.jpg")}, ""},
    };
    for (const TCase& C : Cases) {
        std::vector<std::string> Args{"convert"};
        Args.insert(Args.end(), C.Args.begin(), C.Args.end());
        SCOPED_TRACE(C.Args[0] + " " + C.Args[1]);
        TRun R = Run(Args);
        EXPECT_EQ(R.Status, 0);
        EXPECT_EQ(R.Err, C.Err);
    }
    // Scaled, the reduction did nothing: the file is the default's.
    ASSERT_EQ(
        Run({"convert", "--reduction", "octree", In("seal.jpg"), "-o", In("octree.gif")}).Status,
        0);
    EXPECT_EQ(ReadBytes(In("octree.gif")), ReadBytes(In("default.gif")));

    // More than 256 colors kept as they are: the error names the picture and what to do.
    TRun None = Run({"convert", "--no-resize", "--reduction", "none", In("seal.jpg")});
    EXPECT_EQ(None.Status, 1);
    EXPECT_EQ(None.Err, On(In("seal.jpg")) +
                            "Color table overflow: seal.jpg has more than 256 colors, which "
                            "--reduction none keeps as they are; use a reduction (--reduction "
                            "netscape216, octree, ...)\n");
}

// A JPEG or GIF cut short converts as far as it goes after its reader's warnings, on every
// way the JPEG is decoded; --strict fails it and writes nothing. Good pictures say nothing.
TEST_F(Inputs, DamagedInputsWarnAndStrictFailsThem) {
    CopyCut(Seal, "cut.jpg", 3);
    CopyCut(SmallGIF, "cut.gif", 2);
    Copy(Seal, "whole.jpg");
    const std::string JpegWarning = On(In("cut.jpg")) + "warning: Premature end of JPEG file\n";
    struct TCase {
        std::vector<std::string> Options;
        std::string Picture, Warning;
    } Cases[] = {
        {{}, "cut.jpg", JpegWarning},              // sampled rows, scaled
        {{"--no-resize"}, "cut.jpg", JpegWarning}, // row by row onto the cube
        {{"--no-resize", "--reduction", "octree"}, "cut.jpg", JpegWarning}, // the whole picture
        {{}, "cut.gif", On(In("cut.gif")) + "warning: Premature end of data\n"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Picture + " " + (C.Options.empty() ? "" : C.Options[0]));
        std::vector<std::string> Args{"convert", "-o", In("out.gif")};
        Args.insert(Args.end(), C.Options.begin(), C.Options.end());
        Args.push_back(In(C.Picture));
        fs::remove(In("out.gif"));
        TRun R = Run(Args);
        EXPECT_EQ(R.Status, 0);
        EXPECT_EQ(R.Out.rfind(In(C.Picture) + " -> " + In("out.gif"), 0), 0u) << R.Out;
        // The first warning is the reader's first; a cut JPEG may say more after it, each
        // on a line of its own.
        EXPECT_EQ(R.Err.rfind(C.Warning, 0), 0u) << R.Err;
        for (size_t At = 0; At < R.Err.size(); At = R.Err.find('\n', At) + 1)
            EXPECT_EQ(
                R.Err.compare(At, C.Warning.find("warning: ") + 9, On(In(C.Picture)) + "warning: "),
                0)
                << R.Err;
        EXPECT_TRUE(fs::exists(In("out.gif")));

        // --strict: the first warning fails the picture; what was there stays.
        WriteBytes(In("out.gif"), {'o', 'l', 'd'});
        Args.insert(Args.begin() + 1, "--strict");
        TRun S = Run(Args);
        EXPECT_EQ(S.Status, 1);
        EXPECT_EQ(S.Out, "");
        EXPECT_EQ(S.Err, On(In(C.Picture)) + "Refused with --strict: " +
                             C.Warning.substr(On(In(C.Picture)).size() + 9));
        EXPECT_EQ(ReadBytes(In("out.gif")), (TBytes{'o', 'l', 'd'}));
    }
    EXPECT_EQ(Written(), (std::vector<std::string>{"cut.gif", "cut.jpg", "out.gif", "whole.jpg"}));

    TRun Good = Run({"convert", "--strict", "--no-resize", In("whole.jpg")});
    EXPECT_EQ(Good.Status, 0);
    EXPECT_EQ(Good.Err, "");
    // Quiet prints the warnings no more than the lines.
    TRun Quiet = Run({"convert", "-q", In("cut.jpg"), "-o", In("q.gif")});
    EXPECT_EQ(Quiet.Status, 0);
    EXPECT_EQ(Quiet.Out + Quiet.Err, "");

    // The other commands that read a GIF pass its reader's warnings on as well.
    for (const std::vector<std::string>& Args :
         {std::vector<std::string>{"extract", In("cut.gif"), "--frame", "0", "-o", In("c.png")},
          {"render", In("cut.gif"), "-o", In("r.png")},
          {"optimize", In("cut.gif"), "-o", In("o.gif")}}) {
        TRun R = Run(Args);
        EXPECT_EQ(R.Status, 0) << Args[0];
        EXPECT_EQ(R.Err, On(In("cut.gif")) + "warning: Premature end of data\n") << Args[0];
    }
}

// extract writes a paletted PNG or a BMP by the name's extension and refuses other names; a
// frame without colors gets a grey ramp, and says so.
TEST_F(Inputs, ExtractWritesAPngOrABmpByTheName) {
    auto G = std::make_unique<TGIFImage>();
    G->LoadFromFile(TwoFrames);
    for (int Frame : {0, 1}) {
        SCOPED_TRACE(Frame);
        TGIFSubImage* F = G->Frames().FrameAt(Frame);
        F->EnsurePixels();
        const TGIFColorMap& Map = F->EffectiveMap();
        std::vector<TPngColor> Colors;
        for (int i = 0; i < Map.Count(); ++i)
            Colors.push_back(
                {Map.Triples()[3 * i], Map.Triples()[3 * i + 1], Map.Triples()[3 * i + 2]});
        const TBytes Want =
            EncodePngIndexed(F->IndexData(), F->Width(), F->Height(), F->Width(), Colors);
        for (const char* Name : {"f.png", "F.PNG"}) {
            TRun R = Run({"extract", TwoFrames, "--frame", std::to_string(Frame), "-o", In(Name)});
            EXPECT_EQ(R.Status, 0) << R.Err;
            EXPECT_EQ(R.Out + R.Err, "");
            EXPECT_TRUE(ReadBytes(In(Name)) == Want) << Name;
        }
        TRun B = Run({"extract", TwoFrames, "--frame", std::to_string(Frame), "-o", In("f.bmp")});
        EXPECT_EQ(B.Status, 0);
        const TBytes Bmp = ReadBytes(In("f.bmp"));
        ASSERT_GT(Bmp.size(), 54u);
        EXPECT_EQ(Bmp[0], 'B');
        EXPECT_EQ(Bmp[1], 'M');
    }
    for (const char* Name : {"f.gif", "f.jpg", "f", "f.png.txt"}) {
        TRun R = Run({"extract", TwoFrames, "--frame", "0", "-o", In(Name)});
        EXPECT_EQ(R.Status, 2) << Name;
        EXPECT_NE(R.Err.find("extract: -o names a .png or a .bmp file, not \"" + In(Name) + "\""),
                  std::string::npos)
            << R.Err;
    }
    // No color map anywhere: indices 0 1 / 1 0 of 2-bit codes, written as black and white.
    WriteBytes(In("nomap.gif"),
               {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0,    0,    0,    0x2C, 0,
                0,   0,   0,   2,   0,   2,   0, 0, 2, 3, 0x44, 0x18, 0x14, 0,    0x3B});
    TRun R = Run({"extract", In("nomap.gif"), "--frame", "0", "-o", In("n.png")});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Err, On(In("nomap.gif")) +
                         "warning: frame 0 has no color map, local or global: written with a "
                         "grey ramp of 2 levels\n");
    const uint8_t Pixels[4] = {0, 1, 1, 0};
    EXPECT_TRUE(ReadBytes(In("n.png")) ==
                EncodePngIndexed(Pixels, 2, 2, 2, {{0, 0, 0}, {255, 255, 255}}));
    EXPECT_EQ(Written(),
              (std::vector<std::string>{"F.PNG", "f.bmp", "f.png", "n.png", "nomap.gif"}));
}

} // namespace
} // namespace mv::clitest
