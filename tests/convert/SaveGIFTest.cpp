// The one save path of both programs: what it writes for each kind of picture and setting,
// that a failure keeps the file that was there and leaves no temporary, and what it reports.
#include "convert/SaveGIF.h"

#include "platform/formats/Metafile.h"
#include "tests/support/MetafileBuilder.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/resource.h>

namespace mv {
namespace {

namespace fs = std::filesystem;

// Gives each test its own scratch directory; Path names a file inside it, and Files lists what the
// directory holds, so a test can show that no temporary was left after a save.
class SaveGIF : public test::TScratchDirTest {
protected:
    SaveGIF() : TScratchDirTest("save_gif_tests") {}
};

// Reads the whole file into memory so that a written GIF can be compared byte for byte with the
// one a GIF image saves itself.
std::vector<uint8_t> FileBytes(const std::string& Name) {
    TMemoryStream S;
    S.LoadFromFile(Name);
    return S.Bytes();
}

// Plants a known file, such as the three bytes "old", before a save so that a test can later tell
// whether the save replaced it.
void WriteFile(const std::string& Name, const std::vector<uint8_t>& Bytes) {
    TMemoryStream S;
    S.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    S.SaveToFile(Name);
}

// A 24-bit bitmap with gradients and stripes, so that every setting changes the file.
std::unique_ptr<TBitmap> Gradient(int W, int H) {
    // Bytes are blue, green, red per pixel: blue ramps across the row (for W = 64, X = 63 gives 63
    // * 255 / 64 = 251), green ramps down but is 240 on every seventh row, and red wraps along
    // diagonals, so reduction, dithering and scaling each change the result.
    auto B = std::make_unique<TBitmap>(W, H, pf24bit);
    for (int Y = 0; Y < H; ++Y) {
        auto* Row = static_cast<uint8_t*>(B->ScanLine(Y));
        for (int X = 0; X < W; ++X) {
            Row[3 * X] = static_cast<uint8_t>(X * 255 / W);
            Row[3 * X + 1] = static_cast<uint8_t>(Y % 7 == 0 ? 240 : Y * 255 / H);
            Row[3 * X + 2] = static_cast<uint8_t>((X + 3 * Y) % 256);
        }
    }
    return B;
}

// A placeable metafile of 800 x 600 pixels at 96 units per inch.
std::unique_ptr<TMetafile> WideMetafile() {
    // At 800 pixels wide it is wider than the 640 that the size rule scales a picture to, so with
    // the rule on it must be scaled, which a metafile refuses.
    testing::TWmfBuilder Wmf(800, 600, 96);
    std::vector<uint8_t> Bytes = Wmf.Finish();
    TMemoryStream S;
    S.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    // Rewound because WriteBuffer leaves the position at the end, where LoadFromStream would find
    // nothing to read.
    S.SetPosition(0);
    auto M = std::make_unique<TMetafile>();
    M->LoadFromStream(S);
    return M;
}

// The largest color table of a GIF file, global or a frame's.
int32_t ColorsOf(const std::string& Name) {
    TGIFImage G;
    G.LoadFromFile(Name);
    // Starts from the global table and takes the largest of the frames' effective tables, so a
    // file with only local tables still gives its real count.
    int32_t Colors = G.ScreenColorMap().Count();
    for (int i = 0; i < G.Frames().Count(); ++i)
        Colors = std::max(Colors, G.Frames().FrameAt(i)->EffectiveMap().Count());
    return Colors;
}

// The file a GIF image with these settings saves for the graphic, made without the save path.
std::vector<uint8_t> Expected(TGraphic* Graphic, const TSaveOptions& O) {
    // Only the conversion settings are copied; scaling and the warning rule are not, so a scaled
    // save must be compared against the graphic the picture holds after the save.
    TGIFImage G;
    G.ReductionMethod = O.ReductionMethod;
    G.DitherKind = O.DitherKind;
    G.PaletteBits = O.PaletteBits;
    G.CompressionMethod = O.CompressionMethod;
    AssignForSave(G, Graphic);
    TMemoryStream S;
    G.SaveToStream(S);
    return S.Bytes();
}

const std::string TwoFrames = std::string(MORVELLAN_TEST_DATA) + "/giflib/giflib_two_frames.gif";
const std::string Seal = std::string(MORVELLAN_SOURCE_DIR) + "/samples/seal.jpg";

TEST_F(SaveGIF, WritesThePictureAsItsGIFImageSavesIt) {
    // WantW and WantH are the size after the save; Scaled is whether the size rule replaced the
    // picture. With the rule on, 800 x 600 becomes 640 x 480 (600 * 640 / 800), and 500 x 800
    // grows to 640 x 1024 (800 * 640 / 500), while 300 x 200 is kept.
    struct TCase {
        const char* Name;
        int W, H;
        bool AutoResize;
        int WantW, WantH;
        bool Scaled;
    } Cases[] = {
        {"small", 300, 200, true, 300, 200, false},
        {"wide, scaled", 800, 600, true, 640, 480, true},
        {"tall, scaled", 500, 800, true, 640, 1024, true},
        {"wide, kept", 800, 600, false, 800, 600, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TPicture P;
        P.TakeGraphic(Gradient(C.W, C.H));
        TGraphic* Opened = P.Graphic();
        // The file the opened bitmap gives with default settings; it must match the output exactly
        // when nothing was scaled.
        const std::vector<uint8_t> Unscaled = Expected(Opened, {});
        TSaveOptions O;
        O.AutoResize = C.AutoResize;
        // The scaled event must fire once, and only when the size rule changed the picture.
        int ScaledCalls = 0;
        TSaveEvents E;
        E.OnScaled = [&] {
            ++ScaledCalls;
            // The picture already holds the bitmap that is about to be converted.
            EXPECT_EQ(P.Graphic()->Width(), C.WantW);
        };
        const TSaveResult R = SaveAsGIF(P, Path("out.gif"), O, E);

        EXPECT_EQ(R.Scaled, C.Scaled);
        EXPECT_EQ(ScaledCalls, C.Scaled ? 1 : 0);
        ASSERT_NE(P.Graphic(), nullptr);
        EXPECT_EQ(P.Graphic()->Width(), C.WantW);
        EXPECT_EQ(P.Graphic()->Height(), C.WantH);
        if (C.Scaled) {
            // The class name is checked first, so the static_cast below only runs on a real
            // TBitmap; a scaled picture holds an 8-bit bitmap.
            ASSERT_EQ(P.Graphic()->ClassName(), "TBitmap");
            EXPECT_EQ(static_cast<TBitmap*>(P.Graphic())->PixelFormat(), pf8bit);
        } else {
            // Without scaling the picture keeps the very graphic object it was opened with.
            EXPECT_EQ(P.Graphic(), Opened);
        }
        const std::vector<uint8_t> Written = FileBytes(Path("out.gif"));
        // What the picture now held gives, and what the picture's GIF image saves.
        EXPECT_TRUE(Written == Expected(P.Graphic(), O));
        // Scaling must change the bytes, and its absence must leave them exactly as the unscaled
        // file.
        EXPECT_EQ(Written == Unscaled, !C.Scaled);
        EXPECT_EQ(R.Width, C.WantW);
        EXPECT_EQ(R.Height, C.WantH);
        EXPECT_EQ(R.Frames, 1);
        // The reported color count is checked against the largest table in the written file, as
        // ColorsOf reads it.
        EXPECT_EQ(R.Colors, ColorsOf(Path("out.gif")));
        EXPECT_EQ(R.Bytes, static_cast<int64_t>(Written.size()));
        // Only the output remains in the directory, so any temporary used while writing has been
        // removed or renamed.
        EXPECT_EQ(Files(), std::vector<std::string>{"out.gif"});
    }
}

// A GIF image is not re-reduced: both frames reach the file, and the picture keeps its graphic.
TEST_F(SaveGIF, AGIFImageIsCopiedFrameByFrame) {
    TPicture P;
    P.LoadFromFile(TwoFrames);
    TGraphic* Opened = P.Graphic();
    const TSaveResult R = SaveAsGIF(P, Path("copy.gif"));
    EXPECT_EQ(P.Graphic(), Opened);
    EXPECT_EQ(R.Frames, 2);
    EXPECT_EQ(R.Colors, ColorsOf(Path("copy.gif")));
    TGIFImage Copy;
    Copy.LoadFromFile(Path("copy.gif"));
    EXPECT_EQ(Copy.Frames().Count(), 2);
    EXPECT_EQ(R.Width, Copy.Width());
    EXPECT_EQ(R.Height, Copy.Height());
    // Default options give the same bytes as the GIF image's own save, so copying keeps the
    // source's frames and tables.
    EXPECT_TRUE(FileBytes(Path("copy.gif")) == Expected(Opened, {}));
}

// Each case changes one or more settings from the defaults; the brace lists follow the case names:
// size rule, reduction, ditherer, palette bits (3 bits give 8 colors) and compression.
TEST_F(SaveGIF, OptionsSetTheConversion) {
    auto Source = Gradient(64, 48);
    const std::vector<uint8_t> Defaults = Expected(Source.get(), {});
    struct TCase {
        const char* Name;
        TSaveOptions Options;
    } Cases[] = {
        {"monochrome, Floyd-Steinberg", {true, rdMonochrome, dkFloydSteinberg, 8, cpLZW}},
        {"gray, Stucki", {true, rdGray256, dkStucki, 8, cpLZW}},
        {"octree of 8 colors", {true, rdOctree, dkNearest, 3, cpLZW}},
        {"cube, Burkes", {true, rdNetscape216, dkBurkes, 8, cpLZW}},
        {"run-length", {true, rdNetscape216, dkNearest, 8, cpRunLength}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TPicture P;
        P.SetGraphic(Source.get());
        const TSaveResult R = SaveAsGIF(P, Path("out.gif"), C.Options);
        const std::vector<uint8_t> Written = FileBytes(Path("out.gif"));
        EXPECT_TRUE(Written == Expected(Source.get(), C.Options));
        // No case may give the default file, so every option shown actually reaches the bytes.
        EXPECT_FALSE(Written == Defaults);
        EXPECT_EQ(R.Colors, ColorsOf(Path("out.gif")));
    }
}

TEST_F(SaveGIF, AFailureKeepsTheFileThatWasThereAndLeavesNoTemporary) {
    const std::vector<uint8_t> Old = {'o', 'l', 'd'};
    struct TCase {
        const char* Name;
        std::function<std::unique_ptr<TGraphic>()> Graphic;
        std::string Target;
        bool CutShort; // files of this process may grow to 4 KiB only
    } Cases[] = {
        {"no picture", [] { return nullptr; }, "out.gif", false},
        {"a wide metafile to scale", [] { return WideMetafile(); }, "out.gif", false},
        {"a folder that does not exist", [] { return Gradient(40, 30); }, "nowhere/out.gif", false},
        {"the disk full half-way", [] { return Gradient(300, 200); }, "out.gif", true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Each case starts from the same old file, so a change left by an earlier case cannot hide
        // a failure.
        WriteFile(Path("out.gif"), Old);
        TPicture P;
        P.TakeGraphic(C.Graphic());
        TGraphic* Opened = P.Graphic();
        struct rlimit Saved;
        // Ignoring SIGXFSZ makes a write past the file size limit fail with an error the save can
        // report, instead of the signal ending the test process.
        auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (C.CutShort) {
            // The soft limit is lowered to 4096 bytes, less than the GIF of a 300 x 200 gradient
            // needs, so the write stops part-way.
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Saved), 0);
            struct rlimit Small = Saved;
            Small.rlim_cur = 4096;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
        }
        EXPECT_THROW(SaveAsGIF(P, Path(C.Target)), Exception);
        // The old limit and handler are restored before the checks, so reading the files and later
        // cases run without the cap.
        if (C.CutShort) setrlimit(RLIMIT_FSIZE, &Saved);
        std::signal(SIGXFSZ, OldHandler);
        EXPECT_EQ(P.Graphic(), Opened); // a picture that failed to scale stays as it was
        // The target still holds the three old bytes, so a save that failed at any point did not
        // overwrite it.
        EXPECT_EQ(FileBytes(Path("out.gif")), Old);
        EXPECT_EQ(Files(), std::vector<std::string>{"out.gif"});
    }
}

// With the size rule on, the metafile would have to be assigned to a bitmap to be scaled, and that
// assignment's own error is what the save throws.
TEST_F(SaveGIF, MetafilesRefuseToBeScaledWithTheAssignmentError) {
    TPicture P;
    P.TakeGraphic(WideMetafile());
    try {
        SaveAsGIF(P, Path("seal.gif"));
        // Reached only when the save returned normally, which the test counts as a failure.
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& E) {
        EXPECT_STREQ(E.what(), "Cannot assign a TMetafile to a TBitmap");
    }
    // Without the size rule the metafile is converted at its size.
    TSaveOptions Keep;
    // With the size rule off no bitmap is made, so the metafile converts at its own width.
    Keep.AutoResize = false;
    EXPECT_EQ(SaveAsGIF(P, Path("seal.gif"), Keep).Width, P.Graphic()->Width());
}

struct TReport {
    TSavePhase Phase;
    TProgressStage Stage;
    int Percent;
    std::string Message;
};

// Keeps the reports of one phase in the order they arrived, so the first and last can be checked.
std::vector<TReport> Reports(const std::vector<TReport>& All, TSavePhase Phase) {
    std::vector<TReport> Out;
    for (const TReport& R : All)
        if (R.Phase == Phase) Out.push_back(R);
    return Out;
}

TEST_F(SaveGIF, ReportsProgressPhaseByPhase) {
    struct TCase {
        const char* Name;
        std::function<void(TPicture&)> Open;
        bool Scales;
        const char* Converting; // the message of the conversion's reports
    } Cases[] = {
        {"a large bitmap", [](TPicture& P) { P.TakeGraphic(Gradient(900, 700)); }, true,
         "Converting..."},
        {"a small bitmap", [](TPicture& P) { P.TakeGraphic(Gradient(90, 70)); }, false,
         "Converting..."},
        {"a GIF image", [](TPicture& P) { P.LoadFromFile(TwoFrames); }, false, "Copying..."},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TPicture P;
        C.Open(P);
        // A GIF image's own events keep working, and are its own again afterwards.
        int SourceReports = 0, SourceWarnings = 0;
        // Only the GIF case has a source of its own; its handlers count the calls so the test can
        // show that the save forwards them and gives them back.
        auto* Source = dynamic_cast<TGIFImage*>(P.Graphic());
        if (Source) {
            Source->OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const TRect&,
                                     const std::string&) { ++SourceReports; };
            Source->OnWarningReport = [&](TObject*, uint8_t, const std::string&) {
                ++SourceWarnings;
            };
        }
        std::vector<TReport> All;
        TSaveEvents E;
        E.OnProgress = [&](TSavePhase Phase, TProgressStage Stage, uint8_t Percent,
                           const std::string& Message) {
            All.push_back({Phase, Stage, Percent, Message});
        };
        SaveAsGIF(P, Path("out.gif"), {}, E);

        // Phases never go backwards: scaling reports, if any, come before converting ones, and
        // those before writing ones.
        for (size_t i = 1; i < All.size(); ++i) EXPECT_LE(All[i - 1].Phase, All[i].Phase);
        auto Scaling = Reports(All, spScaling);
        if (C.Scales) {
            // Scaling gives exactly a start and an end at 100 percent, with nothing in between.
            ASSERT_EQ(Scaling.size(), 2u);
            EXPECT_EQ(Scaling[0].Stage, psStarting);
            EXPECT_EQ(Scaling[1].Stage, psEnding);
            EXPECT_EQ(Scaling[1].Percent, 100);
        } else {
            EXPECT_TRUE(Scaling.empty());
        }
        // Converting and writing each begin at 0 percent and end at 100, and every report carries
        // that phase's one message.
        for (auto [Phase, Message] :
             {std::pair{spConverting, C.Converting}, std::pair{spWriting, "Saving..."}}) {
            auto Part = Reports(All, Phase);
            ASSERT_GE(Part.size(), 2u) << Message;
            EXPECT_EQ(Part.front().Stage, psStarting);
            EXPECT_EQ(Part.front().Percent, 0);
            EXPECT_EQ(Part.back().Stage, psEnding);
            EXPECT_EQ(Part.back().Percent, 100);
            for (const TReport& R : Part) EXPECT_EQ(R.Message, Message);
        }
        if (Source) {
            // The source's own handler was called once for each conversion report, so the save
            // passed its events on without swallowing them.
            EXPECT_EQ(SourceReports, static_cast<int>(Reports(All, spConverting).size()));
            SourceReports = 0;
            // Called directly after the save, these reach the test's handlers again, so the save
            // restored the source's events.
            Source->Progress(Source, psStarting, 0, false, TRect{}, "");
            EXPECT_EQ(SourceReports, 1);
            Source->ReportWarning(Source, 1, "after the save");
            EXPECT_EQ(SourceWarnings, 1);
        }
    }

    // A write that fails ends its phase with 0 percent as the error passes.
    TPicture Nothing;
    std::vector<TReport> All;
    TSaveEvents E;
    E.OnProgress = [&](TSavePhase Phase, TProgressStage Stage, uint8_t Percent,
                       const std::string& Message) {
        All.push_back({Phase, Stage, Percent, Message});
    };
    // An empty picture fails during writing, and the last report still closes that phase, at 0
    // percent.
    EXPECT_THROW(SaveAsGIF(Nothing, Path("out.gif"), {}, E), Exception);
    ASSERT_FALSE(All.empty());
    EXPECT_EQ(All.back().Phase, spWriting);
    EXPECT_EQ(All.back().Stage, psEnding);
    EXPECT_EQ(All.back().Percent, 0);
}

// Where the colors came from, which tells whether the reduction settings were used.
TEST_F(SaveGIF, TellsWhereTheColorsCameFrom) {
    struct TCase {
        const char* Name;
        std::function<void(TPicture&)> Open;
        bool AutoResize;
        TSaveColors Want;
        bool Scaled;
    } Cases[] = {
        {"a 24-bit bitmap", [](TPicture& P) { P.TakeGraphic(Gradient(90, 70)); }, true, scReduced,
         false},
        {"an 8-bit bitmap",
         [](TPicture& P) {
             auto B = Gradient(90, 70);
             // Made 8-bit before it is handed over, so its own palette is used and the reduction
             // settings are skipped.
             B->SetPixelFormat(pf8bit);
             P.TakeGraphic(std::move(B));
         },
         true, scIndexed, false},
        {"a large bitmap, scaled", [](TPicture& P) { P.TakeGraphic(Gradient(900, 700)); }, true,
         scIndexed, true},
        {"a large bitmap, kept", [](TPicture& P) { P.TakeGraphic(Gradient(900, 700)); }, false,
         scReduced, false},
        {"a GIF image", [](TPicture& P) { P.LoadFromFile(TwoFrames); }, true, scCopied, false},
        {"a JPEG image", [](TPicture& P) { P.LoadFromFile(Seal); }, false, scReduced, false},
        {"a JPEG image, scaled", [](TPicture& P) { P.LoadFromFile(Seal); }, true, scIndexed, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TPicture P;
        C.Open(P);
        TSaveOptions O;
        O.AutoResize = C.AutoResize;
        const TSaveResult R = SaveAsGIF(P, Path("out.gif"), O);
        EXPECT_EQ(R.ColorsFrom, C.Want);
        EXPECT_EQ(R.Scaled, C.Scaled);
    }
}

// The JPEG decoder's warnings reach OnWarning from every way a JPEG is decoded in the save (row
// by row onto the cube, sampled rows for the scaling, the whole picture for another
// reduction); with WarningsFail the save fails with the first one and writes nothing.
TEST_F(SaveGIF, DecoderWarningsArePassedOnAndFailTheSaveWhenAsked) {
    // A third of the file is enough to make the decoder report a premature end while leaving rows
    // to decode.
    std::vector<uint8_t> Cut = FileBytes(Seal);
    Cut.resize(Cut.size() / 3);
    WriteFile(Path("cut.jpg"), Cut);
    struct TCase {
        const char* Name;
        bool AutoResize;
        TReductionMethod Method;
    } Cases[] = {
        {"onto the cube", false, rdNetscape216},
        {"scaled", true, rdNetscape216},
        {"octree", false, rdOctree},
    };
    const std::vector<uint8_t> Old = {'o', 'l', 'd'};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        for (bool Fail : {false, true}) {
            // The old file is planted again for each run, so the failing run can show that nothing
            // was written.
            WriteFile(Path("out.gif"), Old);
            TPicture P;
            P.LoadFromFile(Path("cut.jpg"));
            TSaveOptions O;
            O.AutoResize = C.AutoResize;
            O.ReductionMethod = C.Method;
            O.WarningsFail = Fail;
            std::vector<std::string> Warnings;
            TSaveEvents E;
            E.OnWarning = [&](const std::string& W) { Warnings.push_back(W); };
            if (Fail) {
                try {
                    SaveAsGIF(P, Path("out.gif"), O, E);
                    ADD_FAILURE() << "no error";
                } catch (const EPictureWarning& Error) {
                    // The error's message is the first warning handed to OnWarning; at() makes an
                    // empty list fail the test instead of reading past it.
                    EXPECT_EQ(Error.what(), Warnings.at(0));
                }
                EXPECT_EQ(FileBytes(Path("out.gif")), Old);
            } else {
                SaveAsGIF(P, Path("out.gif"), O, E);
                // Without the warning rule the cut picture is still saved, with what it holds.
                EXPECT_NE(FileBytes(Path("out.gif")), Old);
            }
            EXPECT_NE(std::find(Warnings.begin(), Warnings.end(), "Premature end of JPEG file"),
                      Warnings.end());
            // Whether the save fails or succeeds, no temporary stays beside the output.
            EXPECT_EQ(Files(), (std::vector<std::string>{"cut.jpg", "out.gif"}));
        }
    }
    // A whole file says nothing.
    TPicture P;
    P.LoadFromFile(Seal);
    TSaveOptions O;
    O.WarningsFail = true;
    TSaveEvents E;
    // Any warning from the whole file fails the test, and the warning rule must not stop its save.
    E.OnWarning = [](const std::string& W) { ADD_FAILURE() << W; };
    EXPECT_NO_THROW(SaveAsGIF(P, Path("out.gif"), O, E));
}

} // namespace
} // namespace mv
