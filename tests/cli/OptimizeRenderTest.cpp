// morvellan-cli optimize and render, run as a process: what they write and print, how they
// protect their inputs, and their failures.
#include "tests/cli/CliTestUtil.h"

#include "gif/GIFImage.h"
#include "platform/formats/PngWriter.h"
#include "tests/support/AnimationBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace mv::clitest {
namespace {

constexpr TColor White = 0xFFFFFF, Red = 0x0000FF, Green = 0x00FF00, Blue = 0xFF0000;

class OptimizeRender : public TCliDirTest {
protected:
    OptimizeRender() : TCliDirTest("cli_optimize") {}
    // Three frames over a 4 x 2 screen, looping: red on the left half; the same again; blue
    // on the right half with a transparent pixel, kept (so that the next pass starts over it).
    std::string Animation(const std::string& Name) {
        auto G = test::MakeAnimation(4, 2, {White, Red, Green, Blue},
                                     {{0, 0, 2, 2, "1111", -1, 1, 10, {}, 0},
                                      {0, 0, 2, 2, "1111", -1, 1, 20},
                                      {2, 0, 2, 2, "3330", 0, 1, 30}});
        G->SaveToFile(In(Name));
        return In(Name);
    }
};

// The PNG our writer makes of these RGBA pixels (it is deterministic).
TBytes Png(int32_t W, int32_t H, const std::vector<uint32_t>& RGBA) {
    std::vector<uint8_t> Bytes;
    for (uint32_t P : RGBA)
        for (int Shift : {24, 16, 8, 0}) Bytes.push_back(static_cast<uint8_t>(P >> Shift));
    return EncodePngRGBA(Bytes.data(), W, H, static_cast<size_t>(W) * 4);
}

constexpr uint32_t R = 0xFF0000FF, B = 0x0000FFFF, None = 0;

TEST_F(OptimizeRender, HelpNamesBothCommands) {
    TRun R = Run({"optimize", "--help"});
    EXPECT_EQ(R.Status, 0);
    for (const char* Part :
         {"optimize [--options LIST] [--level N] GIF... [-o OUT | -d DIR | --in-place]",
          "trim,mask,tidy,pack", "render GIF [--frame N | --all [--passes N]] -o OUT.png"})
        EXPECT_NE(R.Out.find(Part), std::string::npos) << Part;
}

TEST_F(OptimizeRender, OptimizePrintsFramesAndBytesAndKeepsItsInput) {
    const std::string A = Animation("a.gif");
    const TBytes Original = ReadBytes(A);
    TRun Out = Run({"optimize", A, "-o", In("small.gif")});
    ASSERT_EQ(Out.Status, 0) << Out.Err;
    const TBytes Small = ReadBytes(In("small.gif"));
    EXPECT_EQ(Out.Out, A + " -> " + In("small.gif") + " (frames 3 \u2192 2, bytes " +
                           std::to_string(Original.size()) + " \u2192 " +
                           std::to_string(Small.size()) + ")\n");
    EXPECT_LT(Small.size(), Original.size());
    EXPECT_EQ(ReadBytes(A), Original);

    // By default beside the GIF; with -d under the same name; -d of the GIF's own folder
    // would write over it and is refused; --in-place replaces it.
    EXPECT_EQ(Run({"optimize", "-q", A}).Status, 0);
    EXPECT_EQ(ReadBytes(In("a.optimized.gif")), Small);
    EXPECT_EQ(Run({"optimize", A, "-d", In("out")}).Status, 0);
    EXPECT_EQ(ReadBytes(In("out/a.gif")), Small);
    TRun Over = Run({"optimize", A, "-d", Dir});
    EXPECT_EQ(Over.Status, 1);
    EXPECT_NE(Over.Err.find("would write over the GIF itself"), std::string::npos) << Over.Err;
    EXPECT_EQ(ReadBytes(A), Original);
    EXPECT_EQ(Run({"optimize", "--in-place", A}).Status, 0);
    EXPECT_EQ(ReadBytes(A), Small);
    EXPECT_EQ(Written(),
              (std::vector<std::string>{"a.gif", "a.optimized.gif", "out", "small.gif"}));
}

TEST_F(OptimizeRender, OptimizeOptionsAndLevels) {
    const std::string A = Animation("a.gif");
    struct Case {
        std::vector<std::string> Options;
        int Frames;
    } Cases[] = {{{"--options", "tidy"}, 3},
                 {{"--options", "mask,trim"}, 2},
                 {{"--options", "all", "--level", "2"}, 2}};
    for (const Case& C : Cases) {
        std::vector<std::string> Args = {"optimize", "-q", A, "-o", In("o.gif")};
        Args.insert(Args.end(), C.Options.begin(), C.Options.end());
        ASSERT_EQ(Run(Args).Status, 0) << C.Options[1];
        TGIFImage Read;
        Read.LoadFromFile(In("o.gif"));
        EXPECT_EQ(Read.Frames().Count(), C.Frames) << C.Options[1];
    }
    // Level 2 writes a GIF that cannot get smaller as it was.
    auto Tiny = test::MakeAnimation(1, 1, {White, Red}, {{0, 0, 1, 1, "1"}});
    Tiny->SaveToFile(In("tiny.gif"));
    ASSERT_EQ(Run({"optimize", "--level", "2", In("tiny.gif"), "-o", In("t2.gif")}).Status, 0);
    EXPECT_EQ(ReadBytes(In("t2.gif")), ReadBytes(In("tiny.gif")));
}

TEST_F(OptimizeRender, OptimizeFailuresGoOnWithTheOtherFiles) {
    const std::string A = Animation("a.gif");
    WriteBytes(In("bad.gif"), {'G', 'I', 'F', '8', '9', 'a', 1});
    TRun R = Run({"optimize", In("bad.gif"), A, "-d", In("out")});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err.rfind("morvellan-cli: " + In("bad.gif") + ": ", 0), 0u) << R.Err;
    EXPECT_EQ(Files("out"), (std::vector<std::string>{"a.gif"}));

    struct TCase {
        std::vector<std::string> Args;
        const char* Message;
    } Cases[] = {
        {{"optimize"}, "no GIF given"},
        {{"optimize", A, A, "-o", In("x.gif")}, "--output names one output"},
        {{"optimize", A, "-o", In("x.gif"), "--in-place"}, "exclude each other"},
        {{"optimize", A, "--options", "trim,squash"}, "--options wants a list of"},
        {{"optimize", A, "--level", "3"}, "--level wants a whole number from 1 to 2"},
        {{"render", A}, "-o OUT.png is required"},
        {{"render", A, "--frame", "1", "--all", "-o", In("x.png")}, "cannot be used together"},
        {{"render", A, "--passes", "2", "-o", In("x.png")}, "--passes goes with --all"},
        {{"render", "-o", In("x.png")}, "no GIF given"},
    };
    for (const TCase& C : Cases) {
        TRun U = Run(C.Args);
        EXPECT_EQ(U.Status, 2) << C.Message;
        EXPECT_NE(U.Err.find(C.Message), std::string::npos) << U.Err;
    }
    EXPECT_EQ(Written(), (std::vector<std::string>{"a.gif", "bad.gif", "out"}));
}

TEST_F(OptimizeRender, OptimizeWritesWellFormedFramesOrNothing) {
    // A 2 x 1 GIF whose only image follows a control block with 0x99 where its separator
    // belongs: read with a warning, and optimized into a GIF that reads without one.
    const TBytes Odd = {'G',  'I',  'F',  '8',  '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, // screen
                        0,    0,    0,    0xFF, 0,   0,                           // global map
                        0x21, 0xF9, 4,    0,    10,  0,   0, 0,                   // control block
                        0x99, 0,    0,    0,    0,   2,   0, 1, 0, 0,             // descriptor
                        2,    2,    0x0C, 0x0A, 0,                                // clear 1 0 end
                        0x3B};
    WriteBytes(In("odd.gif"), Odd);
    ASSERT_EQ(Run({"optimize", "-q", In("odd.gif"), "-o", In("odd2.gif")}).Status, 0);
    TRun Info = Run({"info", In("odd2.gif")});
    EXPECT_EQ(Info.Err, "");
    EXPECT_EQ(Info.Out.find("warning"), std::string::npos) << Info.Out;
    EXPECT_NE(Info.Out.find("frame 0: 2 x 1 at 0,0"), std::string::npos) << Info.Out;

    // Only a comment: nothing is left to write, and nothing is written.
    WriteBytes(In("note.gif"),
               {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE, 1, 'x', 0, 0x3B});
    TRun Note = Run({"optimize", In("note.gif"), "-o", In("note2.gif")});
    EXPECT_EQ(Note.Status, 1);
    EXPECT_NE(Note.Err.find("No frame with pixels is left to write"), std::string::npos)
        << Note.Err;
    EXPECT_FALSE(std::filesystem::exists(In("note2.gif")));
}

TEST_F(OptimizeRender, RenderShowsTheFramesAsComposedWithTransparency) {
    const std::string A = Animation("a.gif");
    TRun One = Run({"render", A, "--frame", "2", "-o", In("f.png")});
    ASSERT_EQ(One.Status, 0) << One.Err;
    EXPECT_EQ(One.Out, A + " -> " + In("f.png") + " (frame 2, 4 x 2, delay 30)\n");
    // Red, then blue over the right half; its transparent pixel shows nothing.
    EXPECT_EQ(ReadBytes(In("f.png")), Png(4, 2, {R, R, B, B, R, R, B, None}));

    TRun All = Run({"render", A, "--all", "--passes", "2", "-o", In("all.png")});
    ASSERT_EQ(All.Status, 0) << All.Err;
    EXPECT_NE(All.Out.find(In("all-005.png") + " (pass 2, frame 2, 4 x 2, delay 30)"),
              std::string::npos)
        << All.Out;
    // The second pass draws the first frame over what the first pass left.
    EXPECT_EQ(ReadBytes(In("all-000.png")), Png(4, 2, {R, R, None, None, R, R, None, None}));
    EXPECT_EQ(ReadBytes(In("all-003.png")), ReadBytes(In("f.png")));
    EXPECT_EQ(ReadBytes(In("all-002.png")), ReadBytes(In("f.png")));

    auto Holes = test::MakeAnimation(2, 1, {White, Red}, {{1, 0, 1, 1, "1"}});
    Holes->SaveToFile(In("h.gif"));
    ASSERT_EQ(Run({"render", In("h.gif"), "-o", In("h.png")}).Status, 0);
    EXPECT_EQ(ReadBytes(In("h.png")), Png(2, 1, {None, R}));
}

TEST_F(OptimizeRender, RenderFailuresWriteNothing) {
    const std::string A = Animation("a.gif");
    // A comment after the last image is a frame of its own, without pixels.
    auto Tail = test::MakeAnimation(2, 1, {White, Red}, {{0, 0, 2, 1, "11"}, {0, 0, 2, 1, "00"}});
    auto Comment = std::make_unique<TGIFSubImage>(Tail.get());
    auto Text = std::make_unique<TGIFCommentExtension>(Comment.get());
    Text->FLines.Add("end");
    Comment->ExtensionList().Append(std::move(Text));
    Tail->AddFrame(std::move(Comment));
    Tail->SaveToFile(In("tail.gif"));
    struct TCase {
        std::vector<std::string> Args;
        const char* Message;
    } Cases[] = {
        {{"render", A, "--frame", "3", "-o", In("x.png")},
         "There is no frame 3: the GIF has 3 frames"},
        {{"render", In("tail.gif"), "--frame", "2", "-o", In("x.png")},
         "Frame 2 has no pixels: it is never shown"},
        {{"render", A, "-o", A}, "would write over the GIF itself"},
        {{"render", In("none.gif"), "-o", In("x.png")}, "none.gif"},
    };
    for (const TCase& C : Cases) {
        TRun R = Run(C.Args);
        EXPECT_EQ(R.Status, 1) << C.Message;
        EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
    }
    EXPECT_EQ(Written(), (std::vector<std::string>{"a.gif", "tail.gif"}));
}

} // namespace
} // namespace mv::clitest
