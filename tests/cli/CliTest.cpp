// morvellan-cli run as a process: its commands, messages, exit statuses and the files it
// writes, on pictures made in a temporary directory or kept in the repository.
#include "tests/cli/CliTestUtil.h"

#include "convert/SaveConversion.h"
#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"
#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/formats/Picture.h"
#include "tests/support/CubeTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>

namespace mv::clitest {
namespace {

// Runs the morvellan-cli binary as a child process through the fixture's Run and checks its exit
// status, its standard output and error, and the files it leaves in the test's directory. The
// fixture gives each test a fresh directory; In names files in it, and Written lists them. Some
// inputs are built in memory: 24-bit BMPs from Make24BitBmp and the hand-made HandGIF. Others are
// copied from the repository's sample seal and giflib test data. LoadGIF reads results back
// through the library's own reader, so tests can check decoded sizes, maps and indices as well as
// raw bytes.
const std::string Seal = std::string(MORVELLAN_SOURCE_DIR) + "/samples/seal.jpg";
// Ends with a slash so that a bare file name can be appended, as TwoFrames and the parallel test
// do.
const std::string GifData = std::string(MORVELLAN_TEST_DATA) + "/giflib/";
const std::string TwoFrames = GifData + "giflib_two_frames.gif";

// The cube color (51 r, 51 g, 51 b) of index r x 36 + g x 6 + b, as 0xRRGGBB.
uint32_t CubeColor(int Index) {
    // Splits Index into base-6 digits: red is Index / 36, green is Index / 6 % 6, blue is Index %
    // 6, each times 51; 43 gives 1, 1, 1, so 0x333333.
    return uint32_t(51 * (Index / 36)) << 16 | uint32_t(51 * (Index / 6 % 6)) << 8 |
           uint32_t(51 * (Index % 6));
}

// A small GIF89a written by hand: a 2 x 2 frame of indices 0 1 / 1 0 over a 2-color global
// table, background 1, looping 5 times, a comment "hello", and a graphic control block with
// disposal 2 (restore background), a delay of 25/100 s and transparent index 1. The LZW
// codes (3 bits wide) are clear 0 1 clear 1 0 end, so the table never grows.
const TBytes HandGIF = {
    'G',  'I',  'F',  '8',  '9',  'a',  2,   0,   2,   0,   0x80, 1,   0,        // header, screen
    0,    0,    0,    0xFF, 0xFF, 0xFF,                                          // global table
    0x21, 0xFF, 11,   'N',  'E',  'T',  'S', 'C', 'A', 'P', 'E',  '2', '.', '0', // loop
    3,    1,    5,    0,    0,                                                   //
    0x21, 0xFE, 5,    'h',  'e',  'l',  'l', 'o', 0,                             // comment
    0x21, 0xF9, 4,    0x09, 25,   0,    1,   0,                                  // graphic control
    0x2C, 0,    0,    0,    0,    2,    0,   2,   0,   0,                        // image descriptor
    2,    3,    0x44, 0x18, 0x14, 0,                                             // pixels
    0x3B};

class Cli : public TCliDirTest {
protected:
    Cli() : TCliDirTest("cli_tests") {}
};

// Reads a written file with the library's reader, so tests compare decoded sizes, maps and indices
// rather than only bytes.
std::unique_ptr<TGIFImage> LoadGIF(const std::string& Path) {
    auto G = std::make_unique<TGIFImage>();
    G->LoadFromFile(Path);
    return G;
}

TEST_F(Cli, HelpAndVersion) {
    // Top-level help, the convert command's help and info's short -h all print the same full text,
    // so each must name every command and the exit statuses.
    for (const std::vector<std::string>& Args :
         {std::vector<std::string>{"--help"}, {"convert", "--help"}, {"info", "-h"}}) {
        TRun R = Run(Args);
        EXPECT_EQ(R.Status, 0) << Args.back();
        EXPECT_EQ(R.Err, "");
        for (const char* Part : {"convert [OPTIONS] PICTURE...", "--no-resize", "--reduction",
                                 "--dither", "--palette-bits", "--compression", "--jobs",
                                 "info [--json] GIF...", "extract GIF --frame N -o OUT.bmp",
                                 "Exit status: 0 all done, 1 some failed, 2 bad usage"})
            EXPECT_NE(R.Out.find(Part), std::string::npos) << Part;
    }
    TRun V = Run({"--version"});
    EXPECT_EQ(V.Status, 0);
    // Only the prefix and the final newline are checked, so the version number itself can change
    // without breaking the test.
    EXPECT_EQ(V.Out.rfind("morvellan-cli ", 0), 0u) << V.Out;
    EXPECT_EQ(V.Out.back(), '\n');
}

// Every case is a usage error, so each must exit with 2 before any picture or GIF is touched; the
// final Written check proves nothing was created or replaced.
TEST_F(Cli, UsageErrorsExitWithTwoAndWriteNothing) {
    Copy(Seal, "a.jpg");
    Copy(Seal, "b.jpg");
    Copy(TwoFrames, "t.gif");
    const std::string A = In("a.jpg"), B = In("b.jpg"), T = In("t.gif");
    struct TCase {
        std::vector<std::string> Args;
        const char* Message; // part of the first line
    } Cases[] = {
        {{}, "no command given"},
        {{"paint", A}, "unknown command \"paint\""},
        {{"convert"}, "no PICTURE given"},
        {{"convert", "-o", In("x.gif"), A, B}, "--output names one output"},
        {{"convert", "-o", In("x.gif"), "-d", Dir, A}, "cannot be used together"},
        {{"convert", "--reduction", "median", A}, "--reduction wants one of none|system20|"},
        {{"convert", "--dither", "random", A}, "--dither wants one of nearest|"},
        {{"convert", "--compression", "zip", A}, "--compression wants one of lzw|rle"},
        {{"convert", "--palette-bits", "9", A}, "--palette-bits wants a whole number from 1 to 8"},
        {{"convert", "--palette-bits", "4x", A}, "not \"4x\""},
        {{"convert", "-j", "0", A}, "-j wants a whole number"},
        {{"convert", "--no-resize=yes", A}, "--no-resize takes no value"},
        {{"convert", A, "--reduction"}, "option --reduction needs a value"},
        {{"convert", "--frobnicate", A}, "unknown option --frobnicate"},
        {{"info"}, "no GIF given"},
        {{"info", "--xml", T}, "unknown option --xml"},
        {{"extract", T, "-o", In("f.bmp")}, "--frame N is required"},
        {{"extract", T, "--frame", "0"}, "-o OUT.bmp is required"},
        {{"extract", T, "--frame", "-1", "-o", In("f.bmp")}, "--frame wants a whole number"},
        {{"extract", T, T, "--frame", "0", "-o", In("f.bmp")}, "one GIF at a time"},
    };
    for (const TCase& C : Cases) {
        TRun R = Run(C.Args);
        std::string Shown;
        for (const std::string& W : C.Args) Shown += W + " ";
        EXPECT_EQ(R.Status, 2) << Shown;
        EXPECT_EQ(R.Out, "") << Shown;
        // The message must begin the error stream; Message only needs to appear somewhere in it,
        // and the help hint must follow.
        EXPECT_EQ(R.Err.rfind("morvellan-cli: ", 0), 0u) << R.Err;
        EXPECT_NE(R.Err.find(C.Message), std::string::npos) << Shown << "\n" << R.Err;
        EXPECT_NE(R.Err.find("Try 'morvellan-cli --help'"), std::string::npos) << R.Err;
    }
    EXPECT_EQ(Written(), (std::vector<std::string>{"a.jpg", "b.jpg", "t.gif"}));
}

// A 24-bit picture converted with the defaults: the file the save command writes for it, byte
// for byte in its fixed parts, and every pixel the index of its color's nearest cube entry.
// The colors lie up to 25 away from cube colors, and row 0 begins with the cube table.
TEST_F(Cli, ConvertsAFullColorPictureToTheCubeWithTheDefaults) {
    // Row 0 starts with the known table cases; every other pixel takes a generated index, so the
    // whole picture has a known expected index.
    const int32_t TableSize = int32_t(std::size(cubetest::CubeCases));
    auto Index = [&](int32_t X, int32_t Y) {
        // Outside the table row the index is (7X + 3Y) mod 216; for X = 10, Y = 5 that is 85.
        return Y == 0 && X < TableSize ? cubetest::CubeCases[X].Index : (X * 7 + Y * 3) % 216;
    };
    WriteBytes(In("cube.bmp"), Make24BitBmp(300, 200, [&](int32_t X, int32_t Y) {
                   if (Y == 0 && X < TableSize) {
                       const cubetest::TCubeCase& C = cubetest::CubeCases[X];
                       return uint32_t(C.Red) << 16 | uint32_t(C.Green) << 8 | C.Blue;
                   }
                   uint32_t Color = 0;
                   for (int c = 0; c < 3; ++c) {
                       // The offset runs from -25 to 25, under half the 51 step between cube
                       // levels, so each channel's nearest level stays the one Index chose; the
                       // clamp keeps values inside 0 to 255.
                       const int Off = (X * 13 + Y * 29 + c * 7) % 51 - 25;
                       const int V =
                           std::clamp(cubetest::CubeLevelColor(Index(X, Y), c) + Off, 0, 255);
                       Color = Color << 8 | uint32_t(V);
                   }
                   return Color;
               }));
    TRun R = Run({"convert", In("cube.bmp")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    // The picture is under 700 on both sides, so it is not resized and stays 300 x 200.
    EXPECT_EQ(R.Out, In("cube.bmp") + " -> " + In("cube.gif") + " (300 x 200, 256 colors)\n");

    TBytes G = ReadBytes(In("cube.gif"));
    // The file's leading bytes must match this list exactly, up to the point where the color table
    // begins.
    const TBytes Head = {0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x2C, 0x01, 0xC8, 0x00, 0x77, 0x00,
                         0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x01, 0xC8, 0x00, 0x87};
    // Room for the leading bytes, a 768-byte table (256 entries of 3 bytes) and at least 3 more
    // bytes, so the reads below stay inside the file.
    ASSERT_GT(G.size(), Head.size() + 768 + 3);
    EXPECT_EQ(TBytes(G.begin(), G.begin() + Head.size()), Head);
    for (int i = 0; i < 256; ++i) {
        // The first 216 entries are the cube in index order; the 40 entries after them must be
        // zero.
        const uint32_t Want = i < 216 ? CubeColor(i) : 0;
        const uint8_t* T = &G[Head.size() + 3 * size_t(i)];
        ASSERT_EQ(uint32_t(T[0]) << 16 | uint32_t(T[1]) << 8 | T[2], Want) << "entry " << i;
    }
    EXPECT_EQ(G[Head.size() + 768], 8); // LZW minimum code size
    EXPECT_EQ(G.back(), 0x3B);

    auto Image = LoadGIF(In("cube.gif"));
    ASSERT_EQ(Image->Frames().Count(), 1);
    TGIFSubImage* F = Image->Frames().FrameAt(0);
    F->EnsurePixels();
    for (int32_t Y = 0; Y < 200; ++Y)
        for (int32_t X = 0; X < 300; ++X)
            ASSERT_EQ(F->RowPointer(Y)[X], Index(X, Y)) << X << "," << Y;
}

// Worked cases: 700 x 500 becomes 640 x 457 (500 x 640 / 700 is 457.1, cut down); 500 x 800 is
// scaled up to 640 wide, giving 1024 high, because its height reaches 700; 699 x 699 is left
// alone.
TEST_F(Cli, LargePicturesAreScaledTo640WideUnlessNoResize) {
    struct TCase {
        int32_t W, H;
        bool Resize;
        int32_t WantW, WantH;
    } Cases[] = {
        {700, 500, true, 640, 457},    {699, 699, true, 699, 699},  {500, 800, true, 640, 1024},
        {1000, 1999, true, 640, 1279}, {700, 500, false, 700, 500}, {500, 800, false, 500, 800},
    };
    for (const TCase& C : Cases) {
        // Every case writes p.bmp again, and the converter overwrites p.gif, so each check reads
        // that case's own result.
        const std::string Name = In("p.bmp");
        WriteBytes(Name, Make24BitBmp(C.W, C.H, [](int32_t X, int32_t Y) {
                       return uint32_t(X * 255 / 1000) << 16 | uint32_t(Y * 255 / 2000);
                   }));
        std::vector<std::string> Args{"convert", Name};
        if (!C.Resize) Args.push_back("--no-resize");
        TRun R = Run(Args);
        ASSERT_EQ(R.Status, 0) << R.Err;
        auto G = LoadGIF(In("p.gif"));
        EXPECT_EQ(G->Width(), C.WantW) << C.W << " x " << C.H;
        EXPECT_EQ(G->Height(), C.WantH) << C.W << " x " << C.H;
    }
}

// The seal JPEG, 1200 pixels a side, becomes 640 x 640 with the halftone palette, exactly what
// the window's save conversion writes for it.
TEST_F(Cli, TheSealIsConvertedAsTheWindowSavesIt) {
    Copy(Seal, "seal.jpg");
    TRun R = Run({"convert", In("seal.jpg")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, In("seal.jpg") + " -> " + In("seal.gif") + " (640 x 640, 256 colors)\n");

    // Builds the expected file in-process: the same load, the same DownscaleForSave and
    // AssignForSave calls, saved to memory, and then compared byte for byte with the CLI's output.
    TPicture Picture;
    Picture.LoadFromFile(Seal);
    std::unique_ptr<TBitmap> Small = DownscaleForSave(Picture.Graphic(), true);
    ASSERT_TRUE(Small);
    TGIFImage Window;
    AssignForSave(Window, Small.get());
    TMemoryStream Expected;
    Window.SaveToStream(Expected);
    EXPECT_TRUE(ReadBytes(In("seal.gif")) == Expected.Bytes());

    // The halftone colors, not the cube of the full-size conversion.
    TBitmap Halftone;
    // A 1 x 1 8-bit bitmap is made only to read its default 256-entry palette, which the written
    // GIF's effective map must match entry by entry.
    Halftone.SetWidth(1);
    Halftone.SetHeight(1);
    Halftone.SetPixelFormat(pf8bit);
    TPaletteEntry Entries[256];
    ASSERT_EQ(GetPaletteEntries(Halftone.Palette(), 0, 256, Entries), 256u);
    auto G = LoadGIF(In("seal.gif"));
    const uint8_t* T = G->Frames().FrameAt(0)->EffectiveMap().Triples();
    for (int i = 0; i < 256; ++i, T += 3) {
        ASSERT_EQ(T[0], Entries[i].peRed) << i;
        ASSERT_EQ(T[1], Entries[i].peGreen) << i;
        ASSERT_EQ(T[2], Entries[i].peBlue) << i;
    }
}

// One source name with two dots shows that only the last extension is replaced: a.b.bmp becomes
// a.b.gif.
TEST_F(Cli, OutputNames) {
    WriteBytes(In("a.b.bmp"), Make24BitBmp(4, 3, [](int32_t, int32_t) { return 0x336699u; }));
    struct TCase {
        std::vector<std::string> Options;
        std::string Output; // relative to the directory
    } Cases[] = {
        {{}, "a.b.gif"},
        {{"-o", In("out.bmp")}, "out.gif"},
        {{"--output=" + In("plain")}, "plain.gif"},
        {{"-d", In("made/here")}, "made/here/a.b.gif"},
        {{"--directory", In("made")}, "made/a.b.gif"},
    };
    // -o gets its extension swapped (out.bmp to out.gif) or appended (plain to plain.gif); -d
    // places the default name in the given directory, and made/here is never created by the test.
    for (const TCase& C : Cases) {
        std::vector<std::string> Args{"convert"};
        Args.insert(Args.end(), C.Options.begin(), C.Options.end());
        Args.push_back(In("a.b.bmp"));
        TRun R = Run(Args);
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(R.Out, In("a.b.bmp") + " -> " + In(C.Output) + " (4 x 3, 256 colors)\n");
        EXPECT_TRUE(std::filesystem::exists(In(C.Output))) << C.Output;
    }
    // Quiet prints nothing and still writes.
    std::filesystem::remove(In("a.b.gif"));
    // The earlier file was removed first, so its existence afterwards proves the quiet run wrote
    // it.
    TRun Q = Run({"convert", "-q", In("a.b.bmp")});
    EXPECT_EQ(Q.Status, 0);
    EXPECT_EQ(Q.Out, "");
    EXPECT_TRUE(std::filesystem::exists(In("a.b.gif")));
}

// Each option reaches the image's setting of its name: the written file shows it.
TEST_F(Cli, OptionsSetTheConversion) {
    WriteBytes(In("g.bmp"), Make24BitBmp(64, 48, [](int32_t X, int32_t Y) {
                   return uint32_t(X * 4) << 16 | uint32_t(Y * 5) << 8 | uint32_t((X + Y) * 2);
               }));
    // Every conversion writes the same g.gif, so each result must be read right after its call,
    // before the next call overwrites it.
    auto Convert = [&](std::vector<std::string> Options) {
        std::vector<std::string> Args{"convert", "-o", In("g.gif"), In("g.bmp")};
        Args.insert(Args.end(), Options.begin(), Options.end());
        TRun R = Run(Args);
        EXPECT_EQ(R.Status, 0) << R.Err;
        return LoadGIF(In("g.gif"));
    };
    auto Pixels = [](TGIFImage& G) {
        TGIFSubImage* F = G.Frames().FrameAt(0);
        F->EnsurePixels();
        return TBytes(F->IndexData(), F->IndexData() + F->Width() * F->Height());
    };
    auto Map = [](TGIFImage& G) { return &G.Frames().FrameAt(0)->EffectiveMap(); };

    auto Nearest = Convert({});
    const TBytes NearestPixels = Pixels(*Nearest);
    // Taken before the next Convert call replaces g.gif; the run-length case compares against
    // these bytes.
    const TBytes NearestFile = ReadBytes(In("g.gif"));

    auto Diffused = Convert({"--dither", "floyd-steinberg"});
    EXPECT_EQ(Map(*Diffused)->Count(), Map(*Nearest)->Count());
    // Diffusion keeps the same map size but must move some indices away from plain nearest-color
    // choice.
    EXPECT_NE(Pixels(*Diffused), NearestPixels);

    auto RunLength = Convert({"--compression", "rle"});
    // Run-length compression must change only the encoding: the decoded indices are unchanged, yet
    // the file's bytes differ.
    EXPECT_EQ(Pixels(*RunLength), NearestPixels);
    EXPECT_NE(ReadBytes(In("g.gif")), NearestFile);

    auto Octree = Convert({"--reduction", "octree", "--palette-bits", "3"});
    const TBytes OctreePixels = Pixels(*Octree);
    // With 3 palette bits the octree may use at most 2^3 = 8 indices; the next line shows that the
    // default conversion uses more, so the limit is not met by chance.
    EXPECT_LE(std::set<uint8_t>(OctreePixels.begin(), OctreePixels.end()).size(), 8u);
    EXPECT_GT(std::set<uint8_t>(NearestPixels.begin(), NearestPixels.end()).size(), 8u);

    auto Gray = Convert({"--reduction=gray256"});
    const uint8_t* T = Map(*Gray)->Triples();
    // A gray table means each entry's three channels are equal.
    for (int i = 0; i < Map(*Gray)->Count(); ++i, T += 3)
        ASSERT_TRUE(T[0] == T[1] && T[1] == T[2]) << "entry " << i;
    EXPECT_NE(Pixels(*Gray), NearestPixels);
}

TEST_F(Cli, ABadPictureFailsAloneAndLeavesNoFile) {
    WriteBytes(In("a.bmp"), Make24BitBmp(5, 5, [](int32_t X, int32_t) { return X * 0x330000u; }));
    // A few bytes that do not make a whole picture, so reading it fails.
    WriteBytes(In("bad.jpg"), TBytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F'});
    Copy(TwoFrames, "c.gif");
    // An earlier output of the bad picture stays as it was.
    const TBytes Earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    WriteBytes(In("bad.gif"), Earlier);
    std::filesystem::create_directory(In("out"));

    // The options follow the pictures, and two jobs are used; the results must still be reported
    // in the order the pictures were given.
    TRun R = Run({"convert", "-d", In("out"), In("a.bmp"), In("bad.jpg"), In("missing.bmp"),
                  In("c.gif"), "-j", "2"});
    EXPECT_EQ(R.Status, 1);
    // Only the two good pictures are reported; c.gif keeps its 37 x 23 size and 64 colors because
    // it is under 700 on both sides.
    EXPECT_EQ(R.Out, In("a.bmp") + " -> " + In("out/a.gif") + " (5 x 5, 256 colors)\n" +
                         In("c.gif") + " -> " + In("out/c.gif") + " (37 x 23, 64 colors)\n");
    // One line per failure, in the order given, each naming its picture.
    const std::string BadPrefix = "morvellan-cli: " + In("bad.jpg") + ": ";
    const std::string MissingPrefix = "morvellan-cli: " + In("missing.bmp") + ": ";
    ASSERT_EQ(R.Err.rfind(BadPrefix, 0), 0u) << R.Err;
    // The second error line starts right after the first newline; with exactly two newlines, there
    // is one line for each failure.
    const size_t Second = R.Err.find('\n') + 1;
    EXPECT_EQ(R.Err.compare(Second, MissingPrefix.size(), MissingPrefix), 0) << R.Err;
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 2);
    // Nothing is created in out for the bad or missing pictures.
    EXPECT_EQ(Written("out"), (std::vector<std::string>{"a.gif", "c.gif"}));

    // In place: the bad picture's earlier output is kept, nothing half-written is left.
    TRun Here = Run({"convert", In("bad.jpg"), In("a.bmp")});
    // Converting in place now adds a.gif beside a.bmp, while bad.gif keeps its earlier bytes.
    EXPECT_EQ(Here.Status, 1);
    EXPECT_EQ(ReadBytes(In("bad.gif")), Earlier);
    // The directory listing also holds out from the first run; no temporary or partial file may
    // remain.
    EXPECT_EQ(Written(),
              (std::vector<std::string>{"a.bmp", "a.gif", "bad.gif", "bad.jpg", "c.gif", "out"}));
    // Two pictures of one output name: the first is written, the second refused.
    Copy(Seal, "a.jpg");
    // a.bmp and a.jpg both map to twice/a.gif; the second picture given is refused and its
    // conversion is not written.
    TRun Twice = Run({"convert", "-d", In("twice"), In("a.bmp"), In("a.jpg")});
    EXPECT_EQ(Twice.Status, 1);
    EXPECT_EQ(Twice.Err, "morvellan-cli: " + In("a.jpg") + ": " + In("twice/a.gif") +
                             " is already written from " + In("a.bmp") + "\n");
    // twice/a.gif comes from a.bmp with the defaults, so it must equal the a.gif written in place
    // just before.
    EXPECT_EQ(ReadBytes(In("twice/a.gif")), ReadBytes(In("a.gif")));
}

TEST_F(Cli, ParallelConvertWritesWhatOneAtATimeDoes) {
    Copy(Seal, "seal.jpg");
    std::vector<std::string> Names{"seal.jpg"};
    for (const char* G : {"giflib_two_frames.gif", "giflib_8bit_600x400.gif", "giflib_d4.gif"}) {
        Copy(GifData + G, G);
        Names.push_back(G);
    }
    for (int i = 0; i < 4; ++i) {
        const std::string N = Format("p%d.bmp", i);
        // Widths 200, 500, 800 and 1100 with heights 150 to 300, so the last two pictures go
        // through the 640-wide resize.
        WriteBytes(In(N), Make24BitBmp(200 + 300 * i, 150 + 50 * i, [i](int32_t X, int32_t Y) {
                       return uint32_t(X * (i + 1)) << 16 | uint32_t(Y ^ X) << 8 | uint32_t(i * 40);
                   }));
        Names.push_back(N);
    }
    auto ConvertAll = [&](const std::string& Jobs, const std::string& Out) {
        std::vector<std::string> Args{"convert", "-j", Jobs, "-d", In(Out)};
        for (const std::string& N : Names) Args.push_back(In(N));
        TRun R = Run(Args);
        EXPECT_EQ(R.Status, 0) << R.Err;
        std::string Lines = R.Out;
        // Replaces each output directory's path with OUT, so the one-job and two-job runs give
        // lines that can be compared.
        for (size_t At; (At = Lines.find(In(Out))) != std::string::npos;)
            Lines.replace(At, In(Out).size(), "OUT");
        return Lines;
    };
    const std::string One = ConvertAll("1", "one"), Two = ConvertAll("2", "two");
    EXPECT_EQ(One, Two); // the same lines, in the order of the pictures
    // One result line for each picture, with no failures and no extra lines.
    EXPECT_EQ(std::count(One.begin(), One.end(), '\n'), long(Names.size()));
    for (const std::string& N : Names) {
        const std::string Gif = std::filesystem::path(N).replace_extension(".gif");
        TBytes A = ReadBytes(In("one/" + Gif)), B = ReadBytes(In("two/" + Gif));
        EXPECT_FALSE(A.empty()) << Gif;
        // Each GIF must be byte-identical whatever the number of jobs.
        EXPECT_TRUE(A == B) << Gif;
    }
}

TEST_F(Cli, InfoJsonReadsBack) {
    WriteBytes(In("hand.gif"), HandGIF);
    TRun R = Run({"info", "--json", In("hand.gif"), TwoFrames});
    ASSERT_EQ(R.Status, 0) << R.Err;
    // info --json prints one JSON object per line, one for each file, in the order given;
    // splitting at the first newline separates the two files.
    const size_t Cut = R.Out.find('\n');
    ASSERT_NE(Cut, std::string::npos);
    const TJson Hand = ParseJson(R.Out.substr(0, Cut));
    const TJson Two = ParseJson(R.Out.substr(Cut + 1));

    EXPECT_EQ(Hand["version"].S, "89a");
    EXPECT_EQ(Hand["width"].Int(), 2);
    EXPECT_EQ(Hand["height"].Int(), 2);
    EXPECT_EQ(Hand["global_colors"].Int(), 2);
    EXPECT_EQ(Hand["background_index"].Int(), 1);
    EXPECT_EQ(Hand["loop_count"].Int(), 5);
    ASSERT_EQ(Hand["comments"].Items.size(), 1u);
    EXPECT_EQ(Hand["comments"][0].S, "hello");
    EXPECT_EQ(Hand["warnings"].Kind, TJson::Array);
    EXPECT_TRUE(Hand["warnings"].Items.empty());
    ASSERT_EQ(Hand["frames"].Items.size(), 1u);
    const TJson& F = Hand["frames"][0];
    EXPECT_EQ(F["disposal"].Int(), 2);
    EXPECT_EQ(F["delay"].Int(), 25);
    // A transparent index is given as a number, while a frame without one gives null, as the
    // second file's frames check.
    EXPECT_EQ(F["transparent_index"].Kind, TJson::Number);
    EXPECT_EQ(F["transparent_index"].Int(), 1);
    EXPECT_EQ(F["local_colors"].Int(), 0);

    EXPECT_EQ(Two["version"].S, "89a");
    EXPECT_EQ(Two["global_colors"].Int(), 64);
    // The giflib file has no loop block, so loop_count is null rather than a number.
    EXPECT_EQ(Two["loop_count"].Kind, TJson::Null);
    EXPECT_EQ(Two["comments"][0].S, "giflib");
    ASSERT_EQ(Two["frames"].Items.size(), 2u);
    struct {
        int Left, Top, Width, Height;
        bool Interlaced;
        int LocalColors;
    } Frames[] = {{0, 0, 37, 23, false, 0}, {5, 3, 20, 11, true, 8}};
    for (size_t i = 0; i < 2; ++i) {
        const TJson& G = Two["frames"][i];
        EXPECT_EQ(G["left"].Int(), Frames[i].Left);
        EXPECT_EQ(G["top"].Int(), Frames[i].Top);
        EXPECT_EQ(G["width"].Int(), Frames[i].Width);
        EXPECT_EQ(G["height"].Int(), Frames[i].Height);
        EXPECT_EQ(G["interlaced"].Kind, TJson::Bool);
        EXPECT_EQ(G["interlaced"].B, Frames[i].Interlaced);
        EXPECT_EQ(G["local_colors"].Int(), Frames[i].LocalColors);
        EXPECT_EQ(G["transparent_index"].Kind, TJson::Null);
        EXPECT_EQ(G["disposal"].Int(), 0);
        EXPECT_EQ(G["delay"].Int(), 0);
    }
}

// Comment bytes have no stated encoding: UTF-8 passes, other bytes are read as Latin-1.
TEST_F(Cli, InfoJsonIsValidWhateverTheCommentBytes) {
    const TBytes Text = {'c', 'a', 'f', 0xE9, ' ', 0xE5, 0x8D, 0xB0, ' ', 0xE5, 0x8D, '"', 0x01};
    // The first 40 bytes run up to and including the comment's label; the length byte and the
    // hello text after them are replaced.
    TBytes File(HandGIF.begin(), HandGIF.begin() + 40); // through the comment's label
    File.push_back(static_cast<uint8_t>(Text.size()));
    File.insert(File.end(), Text.begin(), Text.end());
    // Offset 46 is the comment's zero terminator, just past the five text bytes, so the rest of
    // the file stays as it was.
    File.insert(File.end(), HandGIF.begin() + 46, HandGIF.end()); // its terminator on
    WriteBytes(In("c.gif"), File);
    TRun R = Run({"info", "--json", In("c.gif")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    const TJson J = ParseJson(R.Out);
    ASSERT_EQ(J["comments"].Items.size(), 1u);
    // The lone byte after caf and the two bytes before the quote do not form complete UTF-8
    // sequences, so each becomes the UTF-8 form of its Latin-1 character; the complete three-byte
    // sequence passes unchanged, and the quote and the control byte are escaped so that the JSON
    // still parses.
    EXPECT_EQ(J["comments"][0].S, "caf\xC3\xA9 \xE5\x8D\xB0 \xC3\xA5\xC2\x8D\"\x01");
}

TEST_F(Cli, InfoReportsWarningsAndGoesOnPastABadFile) {
    // Cut inside the pixel data: a frame and a warning.
    WriteBytes(In("cut.gif"), TBytes(HandGIF.begin(), HandGIF.end() - 4));
    WriteBytes(In("junk.gif"), TBytes{'n', 'o', 't', ' ', 'a', ' ', 'g', 'i', 'f'});
    WriteBytes(In("hand.gif"), HandGIF);

    // A cut file still exits 0: the frame read before the cut is listed, with one warning.
    TRun J = Run({"info", "--json", In("cut.gif")});
    ASSERT_EQ(J.Status, 0) << J.Err;
    const TJson Cut = ParseJson(J.Out);
    ASSERT_EQ(Cut["warnings"].Items.size(), 1u) << J.Out;
    EXPECT_EQ(Cut["warnings"][0].S, "Premature end of data");
    EXPECT_EQ(Cut["frames"].Items.size(), 1u);

    // An unreadable file fails alone with status 1; the good file after it is still reported in
    // the text form.
    TRun T = Run({"info", In("junk.gif"), In("hand.gif")});
    EXPECT_EQ(T.Status, 1);
    EXPECT_EQ(T.Err.rfind("morvellan-cli: " + In("junk.gif") + ": ", 0), 0u) << T.Err;
    // Exactly one error line, for junk.gif only.
    EXPECT_EQ(std::count(T.Err.begin(), T.Err.end(), '\n'), 1);
    EXPECT_EQ(T.Out.rfind(In("hand.gif") + ": GIF89a, 2 x 2", 0), 0u) << T.Out;
    for (const char* Part : {"loops 5 times", "comment: hello", "frame 0: 2 x 2 at 0,0",
                             "disposal restore-background", "delay 25/100 s", "transparent 1"})
        EXPECT_NE(T.Out.find(Part), std::string::npos) << Part << "\n" << T.Out;
}

// The frame's indices, bottom-up in rows padded to 4 bytes, after the effective color map.
TEST_F(Cli, ExtractWritesTheFrameIndicesAsAn8BitBmp) {
    auto Colors = LoadGIF(TwoFrames);
    struct TCase {
        int Frame;
        int32_t W, H;
        int Mod, Plus; // index (7x + 13y + xy + Plus) mod Mod
        TGIFColorMap* Map;
    } Cases[] = {
        {0, 37, 23, 64, 0, &Colors->ScreenColorMap()},
        {1, 20, 11, 8, 1, &Colors->Frames().FrameAt(1)->LocalMap()},
    };
    for (const TCase& C : Cases) {
        const std::string Out = In(Format("f%d.bmp", C.Frame));
        TRun R = Run({"extract", TwoFrames, "--frame", std::to_string(C.Frame), "-o", Out});
        ASSERT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(R.Out, "");
        const TBytes B = ReadBytes(Out);
        // Rows are padded to a multiple of 4: width 37 gives 40, width 20 stays 20.
        const uint32_t Colors = uint32_t(C.Map->Count()), Stride = (uint32_t(C.W) + 3) & ~3u;
        // 54 bytes of headers (14 for the file, 40 for the info block, whose size is checked at
        // offset 14), then 4 bytes per color; frame 0's 64 colors put pixels at 310, frame 1's 8
        // colors at 86.
        const uint32_t Offset = 54 + 4 * Colors;
        ASSERT_EQ(B.size(), Offset + Stride * uint32_t(C.H));
        EXPECT_EQ(B[0], 'B');
        EXPECT_EQ(B[1], 'M');
        // The size stored at offset 2 must equal the whole file: 310 + 40 x 23 = 1230 for frame 0.
        EXPECT_EQ(Get32(B, 2), B.size());
        EXPECT_EQ(Get32(B, 10), Offset);
        EXPECT_EQ(Get32(B, 14), 40u);
        EXPECT_EQ(Get32(B, 18), uint32_t(C.W));
        EXPECT_EQ(Get32(B, 22), uint32_t(C.H));
        EXPECT_EQ(Get16(B, 26), 1u);
        EXPECT_EQ(Get16(B, 28), 8u);
        EXPECT_EQ(Get32(B, 30), 0u);
        EXPECT_EQ(Get32(B, 46), Colors);
        const uint8_t* T = C.Map->Triples();
        for (uint32_t i = 0; i < Colors; ++i, T += 3) {
            const uint8_t Want[4] = {T[2], T[1], T[0], 0};
            // Each palette entry is stored as blue, green, red, then a zero byte.
            ASSERT_EQ(std::memcmp(&B[54 + 4 * i], Want, 4), 0) << "color " << i;
        }
        for (int32_t Y = 0; Y < C.H; ++Y) {
            // BMP rows are stored bottom-up, so row Y sits at C.H - 1 - Y.
            const uint8_t* Row = &B[Offset + Stride * uint32_t(C.H - 1 - Y)];
            for (int32_t X = 0; X < C.W; ++X)
                ASSERT_EQ(Row[X], (7 * X + 13 * Y + X * Y + C.Plus) % C.Mod) << X << "," << Y;
            // The padding bytes after each row's pixels must be zero.
            for (uint32_t X = uint32_t(C.W); X < Stride; ++X) ASSERT_EQ(Row[X], 0);
        }
    }
}

TEST_F(Cli, ExtractFailuresWriteNothing) {
    WriteBytes(In("junk.gif"), TBytes{'G', 'I', 'F', '8', '9', 'a', 1});
    struct TCase {
        std::string Input;
        int Frame;
        const char* Message;
    } Cases[] = {
        {TwoFrames, 2, "There is no frame 2: the GIF has 2 frames (from 0)"},
        {In("junk.gif"), 0, ""},
        {In("none.gif"), 0, ""},
    };
    // An empty Message checks only the prefix naming the input, since the reason for junk.gif or a
    // missing file is not fixed here.
    for (const TCase& C : Cases) {
        TRun R = Run({"extract", C.Input, "--frame", std::to_string(C.Frame), "-o", In("f.bmp")});
        EXPECT_EQ(R.Status, 1) << C.Input;
        EXPECT_EQ(R.Err.rfind("morvellan-cli: " + C.Input + ": " + C.Message, 0), 0u) << R.Err;
        // Each failed extract leaves no f.bmp behind, so the listing still holds only junk.gif.
        EXPECT_EQ(Written(), (std::vector<std::string>{"junk.gif"}));
    }
}

} // namespace
} // namespace mv::clitest
