/*
 * Tests the whole-image object: its defaults; saving header, frames and trailer with progress
 * events; loading from the stream's current position and restoring it when a load fails; tolerance
 * of odd trailers; adding and moving frames; size setters; assignment from images, bitmaps and
 * other objects; size limits against oversized loads; and painter bookkeeping. Progress and
 * warnings are captured by attaching handlers to the image's callbacks. The size-limit tests
 * change the global GIFSizeLimits and put the saved value back before they end.
 */
#include "gif/GIFImage.h"
#include "gif/codec/GIFLimits.h"
#include "tests/support/GIFTestHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace mv {
namespace {

using test::Bytes;

// One progress callback, with the rectangle argument dropped.
struct TProgressRecord {
    TObject* Sender;
    TProgressStage Stage;
    int Percent;
    bool Redraw;
    std::string Message;
};

struct TProgressLog {
    std::vector<TProgressRecord> Items;
    // Attaching replaces any progress handler the image already has, and appends every call in
    // order.
    void Attach(TGIFImage& Image) {
        Image.OnProgress = [this](TObject* Sender, TProgressStage Stage, uint8_t Percent,
                                  bool Redraw, const TRect&, const std::string& Message) {
            Items.push_back({Sender, Stage, Percent, Redraw, Message});
        };
    }
};

// A GIF of N frames of 1 x 1, each with code-size-2 data holding no pixel.
Bytes SmallGIF(int N, Bytes Trailer = {0x3B}) {
    // The stream is a plain header, then N pairs of descriptor and empty data, then the trailer
    // bytes, which may be empty or different so loads can be tested against odd endings.
    Bytes Out = test::PlainHeader(1, 1);
    for (int i = 0; i < N; ++i)
        Out = test::Concat({Out, test::Descriptor(1, 1), test::EmptyData()});
    return test::Concat({Out, Trailer});
}

// The default paint options do not include paDither: the dither test below expects false here when
// the global palette display is off.
TEST(GIFImage, Defaults) {
    TGIFImage Image;
    EXPECT_EQ(Image.ClassName(), "TGIFImage");
    EXPECT_TRUE(Image.Empty());
    EXPECT_EQ(Image.Width(), 0);
    EXPECT_EQ(Image.Height(), 0);
    EXPECT_EQ(Image.RequiredVersion(), grNone);
    EXPECT_EQ(Image.PaintOptions, 0x060F);
    EXPECT_EQ(Image.ReductionMethod, 6);
    EXPECT_EQ(Image.PaletteBits, 8);
    EXPECT_EQ(Image.DitherKind, 0);
    EXPECT_EQ(Image.CompressionMethod, cpLZW);
    EXPECT_EQ(Image.PainterPriority, 3);
    EXPECT_EQ(Image.PlaybackSpeed, 100);
    EXPECT_EQ(Image.BackdropColor, clNone);
    EXPECT_FALSE(Image.OnWarningReport);
    EXPECT_FALSE(Image.CachedPalette());
    EXPECT_EQ(Image.ActivePainter(), nullptr);
    EXPECT_EQ(Image.ResolutionBits(), -1);
    EXPECT_EQ(Image.IndexBits(), 0);
}

// Even a save that fails reports its start and an ending with 0 percent and a redraw flag, so
// progress listeners always see the run finish.
TEST(GIFImage, SavingAnEmptyImageFailsWithTheEndingReport) {
    TGIFImage Image;
    TProgressLog Log;
    Log.Attach(Image);
    TMemoryStream S;
    try {
        Image.SaveToStream(S);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), gifmsg::UnsupportedVersion);
    }
    ASSERT_EQ(Log.Items.size(), 2u);
    EXPECT_EQ(Log.Items[0].Stage, psStarting);
    EXPECT_EQ(Log.Items[0].Message, gifmsg::Saving);
    EXPECT_EQ(Log.Items[1].Stage, psEnding);
    EXPECT_EQ(Log.Items[1].Percent, 0);
    EXPECT_TRUE(Log.Items[1].Redraw);
}

TEST(GIFImage, RevisionFollowsTheFrames) {
    TGIFImage Image;
    auto F = std::make_unique<TGIFSubImage>(&Image);
    F->Place(0, 0, 1, 1);
    TGIFSubImage* Frame = F.get();
    Image.AddFrame(std::move(F));
    auto Version = [&] {
        TMemoryStream S;
        Image.SaveToStream(S);
        // The first six bytes are the signature, which shows the version the save chose.
        return std::string(S.Bytes().begin(), S.Bytes().begin() + 6);
    };
    EXPECT_EQ(Version(), "GIF87a");
    Image.ScreenHeader().Screen().PixelAspect = 49; // the header's own needs do not count
    EXPECT_EQ(Version(), "GIF87a");
    // A graphic control extension on a frame raises the required version to 89a, and the saved
    // signature follows it.
    Frame->ExtensionList().Append(std::make_unique<TGIFGraphicControlExtension>(Frame));
    EXPECT_EQ(Image.RequiredVersion(), gr89a);
    EXPECT_EQ(Version(), "GIF89a");
}

// Four progress calls: the start, one from the frame list per frame at 50 and 100 percent, and the
// image's ending at 100 percent.
TEST(GIFImage, SaveWritesHeaderFramesTrailerWithProgress) {
    TGIFImage Image;
    for (int i = 0; i < 2; ++i) {
        auto F = std::make_unique<TGIFSubImage>(&Image);
        F->Place(0, 0, 2, 2);
        Image.AddFrame(std::move(F));
    }
    TProgressLog Log;
    Log.Attach(Image);
    TMemoryStream S;
    Image.SaveToStream(S);
    EXPECT_EQ(S.Bytes().back(), 0x3B);
    ASSERT_EQ(Log.Items.size(), 4u);
    EXPECT_EQ(Log.Items[1].Sender, &Image.Frames());
    EXPECT_EQ(Log.Items[1].Percent, 50);
    EXPECT_EQ(Log.Items[2].Percent, 100);
    EXPECT_FALSE(Log.Items[2].Redraw);
    EXPECT_EQ(Log.Items[3].Stage, psEnding);
    EXPECT_EQ(Log.Items[3].Percent, 100);
    EXPECT_EQ(Log.Items[3].Sender, &Image);
}

TEST(GIFImage, LoadReportsProgressAndReadsFromTheCurrentPosition) {
    TGIFImage Image;
    TProgressLog Log;
    Log.Attach(Image);
    TMemoryStream S;
    // Eight junk bytes come before the GIF, so the load must begin at the position set below, not
    // at zero.
    test::Fill(S, test::Concat({Bytes{9, 9, 9, 9, 9, 9, 9, 9}, SmallGIF(2)}));
    S.SetPosition(8);
    Image.LoadFromStream(S);
    EXPECT_EQ(Image.Frames().Count(), 2);
    EXPECT_EQ(S.Position(), S.Size());
    ASSERT_EQ(Log.Items.size(), 4u);
    EXPECT_EQ(Log.Items[0].Stage, psStarting);
    EXPECT_EQ(Log.Items[0].Message, gifmsg::Loading);
    EXPECT_EQ(Log.Items[1].Sender, &Image.Frames());
    // The percentage is stream position over stream size after the first frame: (8 + 13 + 14) x
    // 100 / 50 = 3500 / 50 = 70.
    EXPECT_EQ(Log.Items[1].Percent, (8 + 13 + 14) * 100 / (8 + 13 + 28 + 1) + 0); // 70 %
    EXPECT_EQ(Log.Items[3].Stage, psEnding);
    EXPECT_EQ(Log.Items[3].Percent, 100);
    EXPECT_TRUE(Log.Items[3].Redraw);
}

TEST(GIFImage, FailedLoadRestoresThePositionAndKeepsFrames) {
    TGIFImage Image;
    TProgressLog Log;
    Log.Attach(Image);
    TMemoryStream S;
    // Two frames with no trailer, then an extension whose label the loader does not know. The load
    // reads both frames before it fails.
    Bytes Data = test::Concat({Bytes{7, 7}, SmallGIF(2, {}), Bytes{0x21, 0x02, 0x00}});
    test::Fill(S, Data);
    S.SetPosition(2);
    try {
        Image.LoadFromStream(S);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), gifmsg::UnknownExtension);
    }
    // The stream goes back to where the load started, but the frames already read stay in the
    // image.
    EXPECT_EQ(S.Position(), 2);
    EXPECT_EQ(Image.Frames().Count(), 2);
    EXPECT_EQ(Log.Items.back().Stage, psEnding);
    EXPECT_EQ(Log.Items.back().Percent, 0);

    // A bad signature: nothing read, position restored.
    test::Fill(S, Bytes(20, 'x'));
    EXPECT_THROW(Image.LoadFromStream(S), GIFException);
    EXPECT_EQ(S.Position(), 0);
    // The two frames from the earlier load are gone, so a load that fails at the signature still
    // leaves the image empty.
    EXPECT_TRUE(Image.Empty());
}

// A progress handler that raises ends the load; the frame being reported is freed.
TEST(GIFImage, ProgressHandlerCanAbortALoad) {
    TGIFImage Image;
    int Running = 0;
    Image.OnProgress = [&](TObject*, TProgressStage Stage, uint8_t, bool, const TRect&,
                           const std::string&) {
        // Aborting on the second running event stops the load during the second frame. Only the
        // first frame stays, and the position returns to 0.
        if (Stage == psRunning && ++Running == 2) Abort();
    };
    TMemoryStream S;
    test::Fill(S, SmallGIF(3));
    EXPECT_THROW(Image.LoadFromStream(S), EAbort);
    EXPECT_EQ(Image.Frames().Count(), 1);
    EXPECT_EQ(S.Position(), 0);
}

// A missing trailer, a proper one and a zero byte load quietly. An unknown byte 0x3A gives two
// warnings, the second coming from the trailer object.
TEST(GIFImage, TrailerTolerances) {
    const struct {
        Bytes Trailer;
        std::vector<std::string> Warnings;
    } Cases[] = {
        {{}, {}},
        {{0x3B}, {}},
        {{0x00}, {}}, // zero bytes before the end are skipped by the frame list
        {{0x3A}, {gifmsg::UnknownBlockType, gifmsg::BadTrailer}},
    };
    for (const auto& C : Cases) {
        TGIFImage Image;
        test::TWarningLog Log;
        Log.Attach(Image);
        TMemoryStream S;
        test::Fill(S, SmallGIF(3, C.Trailer));
        Image.LoadFromStream(S);
        EXPECT_EQ(Image.Frames().Count(), 3);
        EXPECT_EQ(Log.Messages(), C.Warnings);
        if (C.Warnings.size() == 2) {
            EXPECT_EQ(Log.Items[1].SenderClass, "TGIFTrailer");
        }
    }
}

// AddFrame returns the new index and fires OnChange. A non-graphic object raises UnsupportedClass.
// A frame owned by another image is taken out of that image and re-parented.
TEST(GIFImage, AddFrame) {
    TGIFImage Image;
    int Changes = 0;
    Image.OnChange = [&](TObject*) { ++Changes; };
    auto F = std::make_unique<TGIFSubImage>(&Image);
    TGIFSubImage* Frame = F.get();
    EXPECT_EQ(Image.AddFrame(F.release()), 0);
    EXPECT_EQ(Image.Frames().FrameAt(0), Frame);
    EXPECT_GE(Changes, 1);
    TStringList NotAGraphic;
    try {
        Image.AddFrame(&NotAGraphic);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), gifmsg::UnsupportedClass);
    }

    // A frame of another image is moved over.
    TGIFImage Other;
    auto G = std::make_unique<TGIFSubImage>(&Other);
    TGIFSubImage* Moved = G.get();
    Other.AddFrame(std::move(G));
    EXPECT_EQ(Image.AddFrame(Moved), 1);
    EXPECT_EQ(Other.Frames().Count(), 0);
    EXPECT_EQ(Moved->Image(), &Image);
}

TEST(GIFImage, SizeSetters) {
    TGIFImage Image;
    auto F = std::make_unique<TGIFSubImage>(&Image);
    F->Place(5, 6, 10, 20);
    Image.AddFrame(std::move(F));
    // The image size is the far edge of its frames: 5 + 10 = 15 wide, 6 + 20 = 26 high.
    EXPECT_EQ(Image.Width(), 15);
    EXPECT_EQ(Image.Height(), 26);
    Image.SetWidth(15);
    Image.SetHeight(30);
    EXPECT_EQ(Image.Height(), 30);
    // A setter accepts any value at least the frames' extent and raises below it, leaving the size
    // unchanged.
    try {
        Image.SetWidth(14);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), gifmsg::ImageWidthTooSmall);
    }
    try {
        Image.SetHeight(25);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), gifmsg::ImageHeightTooSmall);
    }
    EXPECT_EQ(Image.Width(), 15);
    EXPECT_EQ(Image.Height(), 30);
}

// Equality is identity: two empty images are not equal.
TEST(GIFImage, EqualsOnlyItself) {
    TGIFImage A, B;
    EXPECT_TRUE(A.Equals(&A));
    EXPECT_FALSE(A.Equals(&B));
}

// Assignment copies frames as new objects, the colour map, background index, paint options and
// dither kind. Palette bits, compression method, playback speed and both handlers are left at this
// image's defaults.
TEST(GIFImage, AssignFromAnotherImage) {
    TGIFImage Source;
    Source.ScreenColorMap().Append(0x0000FF);
    Source.ScreenColorMap().Append(0x00FF00);
    Source.ScreenHeader().Screen().BackgroundIndex = 1;
    for (int i = 0; i < 3; ++i) {
        auto F = std::make_unique<TGIFSubImage>(&Source);
        F->Place(static_cast<uint16_t>(i), 0, 4, 4);
        F->IndexData()[i] = 1;
        Source.AddFrame(std::move(F));
    }
    Source.PaintOptions = 0x0001;
    Source.DitherKind = dkStucki;
    Source.PaletteBits = 4;
    Source.CompressionMethod = cpRunLength;
    Source.PlaybackSpeed = 50;
    std::vector<std::string> SourceProgress;
    Source.OnProgress = [&](TObject*, TProgressStage, uint8_t Percent, bool, const TRect&,
                            const std::string& M) {
        SourceProgress.push_back(M + std::to_string(Percent));
    };
    Source.OnWarningReport = [](TObject*, uint8_t, const std::string&) {};

    TGIFImage Image;
    Image.OnWarningReport = [](TObject*, uint8_t, const std::string&) {};
    Image.Assign(&Source);
    EXPECT_EQ(Image.Frames().Count(), 3);
    // Frames at x = 0, 1, 2 with width 4 reach 2 + 4 = 6.
    EXPECT_EQ(Image.Width(), 6);
    EXPECT_EQ(Image.BackColor(), 0x00FF00);
    // Frame 2 set index byte 2, its pixel (2, 0), to colour 1.
    EXPECT_EQ(Image.Frames().FrameAt(2)->PixelAt(2, 0), 1);
    EXPECT_NE(Image.Frames().FrameAt(0), Source.Frames().FrameAt(0));
    EXPECT_EQ(Image.PaintOptions, 0x0001);
    EXPECT_EQ(Image.DitherKind, 2);
    EXPECT_EQ(Image.PaletteBits, 8);
    EXPECT_EQ(Image.CompressionMethod, cpLZW);
    EXPECT_EQ(Image.PlaybackSpeed, 100);
    EXPECT_FALSE(Image.OnWarningReport);
    EXPECT_FALSE(Image.OnProgress);
    // The source reports the copy per frame: 1/3 and 2/3 round to 33 and 67, then 100 twice, for
    // the last frame and the ending.
    EXPECT_EQ(SourceProgress,
              (std::vector<std::string>{"Copying...0", "Copying...33", "Copying...67",
                                        "Copying...100", "Copying...100"}));

    // The copy saves to the same bytes (with the same compression method).
    Image.CompressionMethod = Source.CompressionMethod;
    TMemoryStream A, B;
    Source.SaveToStream(A);
    Image.SaveToStream(B);
    EXPECT_EQ(A.Bytes(), B.Bytes());

    // Assigning the image to itself keeps its frames, and assigning null empties it.
    Image.Assign(&Image);
    EXPECT_EQ(Image.Frames().Count(), 3);
    Image.Assign(nullptr);
    EXPECT_TRUE(Image.Empty());
    EXPECT_EQ(Image.Width(), 0);
}

// An unsupported source raises EConvertError, and the image has already been cleared when it does.
TEST(GIFImage, AssignFromAnUnsupportedObject) {
    TGIFImage Image;
    auto F = std::make_unique<TGIFSubImage>(&Image);
    F->Place(0, 0, 1, 1);
    Image.AddFrame(std::move(F));
    TStringList Other;
    try {
        Image.Assign(&Other);
        FAIL();
    } catch (const EConvertError& E) {
        EXPECT_STREQ(E.what(), "Cannot assign a TStringList to a TGIFImage");
    }
    EXPECT_TRUE(Image.Empty());
}

// Dithering is chosen when the global PaletteDisplay is on or when paDither is in the options. The
// global is restored at the end.
TEST(GIFImage, ShouldDither) {
    TGIFImage Image;
    bool Saved = PaletteDisplay;
    PaletteDisplay = false;
    EXPECT_FALSE(Image.ShouldDither());
    PaletteDisplay = true;
    EXPECT_TRUE(Image.ShouldDither());
    Image.PaintOptions = paDither;
    PaletteDisplay = false;
    EXPECT_TRUE(Image.ShouldDither());
    Image.PaintOptions = 0;
    EXPECT_FALSE(Image.ShouldDither());
    PaletteDisplay = Saved;
}

TEST(GIFImage, MakeEmptyKeepsBackgroundAndAspect) {
    TGIFImage Image;
    test::TWarningLog Log;
    TMemoryStream S;
    Bytes Data = SmallGIF(1);
    // In the GIF logical screen descriptor, 0x80 sets the global table flag with size field 0,
    // giving 2 entries; the next bytes are the background index and the aspect. Six RGB bytes are
    // then inserted after the 13-byte header.
    Data[10] = 0x80; // a global table of 2 entries
    Data[11] = 1;
    Data[12] = 49;
    Data.insert(Data.begin() + 13, {1, 2, 3, 4, 5, 6});
    test::Fill(S, Data);
    Image.LoadFromStream(S);
    EXPECT_EQ(Image.ScreenColorMap().Count(), 2);
    // MakeEmpty drops frames and the colour map but keeps the background index and the pixel
    // aspect.
    Image.MakeEmpty();
    EXPECT_TRUE(Image.Empty());
    EXPECT_EQ(Image.ScreenColorMap().Count(), 0);
    EXPECT_EQ(Image.Width(), 0);
    EXPECT_EQ(Image.ScreenHeader().Screen().BackgroundIndex, 1);
    EXPECT_EQ(Image.ScreenHeader().Screen().PixelAspect, 49);
}

TEST(GIFImage, WriteDataAndFiles) {
    TGIFImage Image;
    auto F = std::make_unique<TGIFSubImage>(&Image);
    F->Place(0, 0, 3, 2);
    Image.AddFrame(std::move(F));
    TMemoryStream A, B;
    Image.SaveToStream(A);
    Image.WriteData(B);
    // WriteData produces the same bytes as SaveToStream.
    EXPECT_EQ(A.Bytes(), B.Bytes());

    std::string Path = testing::TempDir() + "gifimage_test_" + std::to_string(getpid()) + ".gif";
    Image.SaveToFile(Path);
    TGIFImage Again;
    Again.LoadFromFile(Path);
    EXPECT_EQ(Again.Frames().Count(), 1);
    EXPECT_EQ(Again.Width(), 3);
    TMemoryStream C;
    B.SetPosition(0);
    // ReadData loads from the stream it is given, replacing the file's image with the one written
    // to B.
    Again.ReadData(B);
    EXPECT_EQ(Again.Height(), 2);
    std::remove(Path.c_str());
}

// Loads whose sizes ask for too much memory are refused before anything is allocated.
TEST(GIFImage, RefusesDecompressionBombs) {
    TGIFImage Image;
    TMemoryStream S;
    // A 65535 x 65535 frame is refused with ImageTooLarge and leaves the image empty.
    test::Fill(S, test::Concat({test::PlainHeader(0xFFFF, 0xFFFF),
                                test::Descriptor(0xFFFF, 0xFFFF),
                                test::EmptyData(),
                                {0x3B}}));
    try {
        Image.LoadFromStream(S);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), gifmsg::ImageTooLarge);
    }
    EXPECT_TRUE(Image.Empty());

    // The budget of a whole load, with the limits lowered: frames of 64 x 64 within 2^14
    // bytes in all, so the fifth is refused; the frames before it stay.
    const TGIFSizeLimits Saved = GIFSizeLimits;
    GIFSizeLimits.MaxFramePixels = 64 * 64;
    // Each frame of 64 x 64 is 4096 pixels. The load budget is 4 x 4096 bytes, so four frames fit
    // and the fifth is refused.
    GIFSizeLimits.MaxLoadPixelBytes = 4 * 64 * 64;
    Bytes Data = test::PlainHeader(64, 64);
    for (int i = 0; i < 5; ++i)
        Data = test::Concat({Data, test::Descriptor(64, 64), test::EmptyData()});
    test::Fill(S, test::Concat({Data, {0x3B}}));
    try {
        Image.LoadFromStream(S);
        // ADD_FAILURE lets the test go on to restore the global limits even if this load does not
        // raise.
        ADD_FAILURE();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), gifmsg::ImageTooLarge);
    }
    EXPECT_EQ(Image.Frames().Count(), 4);
    // A frame one pixel above the frame limit.
    test::Fill(
        S, test::Concat(
               {test::PlainHeader(65, 64), test::Descriptor(65, 64), test::EmptyData(), {0x3B}}));
    // 65 x 64 = 4160 pixels, one column above the 4096 frame limit.
    EXPECT_THROW(Image.LoadFromStream(S), GIFException);
    // Each load starts a new budget.
    test::Fill(
        S, test::Concat(
               {test::PlainHeader(64, 64), test::Descriptor(64, 64), test::EmptyData(), {0x3B}}));
    Image.LoadFromStream(S);
    for (int i = 0; i < 5; ++i) {
        S.SetPosition(0);
        Image.LoadFromStream(S);
    }
    // Six successful single-frame loads in a row show that each load starts a fresh budget and
    // replaces the image's frames.
    EXPECT_EQ(Image.Frames().Count(), 1);
    GIFSizeLimits = Saved;
}

// Frames whose data cannot give their pixels (cut short, or two bytes for a large frame) are
// read with their background, but a load has a budget of such pixels: a few bytes a frame would
// otherwise declare thousands of large frames. Frames whose data gives their pixels do not
// count, however many there are; the refusal names the frame's size and its data.
TEST(GIFImage, FramesCutShortHaveABudget) {
    const TGIFSizeLimits Saved = GIFSizeLimits;
    // The data of these frames (a clear and an end code in one byte) could give 4096 pixels.
    GIFSizeLimits.MaxUnbackedPixels = 3 * (128 * 128 - 4096);
    TGIFImage Image;
    Image.OnWarningReport = [](TObject*, uint8_t, const std::string&) {};
    TMemoryStream S;
    Bytes Data = test::PlainHeader(128, 128);
    for (int i = 0; i < 4; ++i)
        Data = test::Concat({Data, test::Descriptor(128, 128), test::EmptyData()});
    test::Fill(S, test::Concat({Data, {0x3B}}));
    try {
        Image.LoadFromStream(S);
        ADD_FAILURE();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), "GIF frame claims 128 x 128 pixels from 1 byte of image data");
    }
    EXPECT_EQ(Image.Frames().Count(), 3);

    // Ten frames of 128 x 128 whose data gives every pixel (written by our encoder).
    TGIFImage Full;
    for (int i = 0; i < 10; ++i) {
        auto F = std::make_unique<TGIFSubImage>(&Full);
        F->Place(0, 0, 128, 128);
        Full.AddFrame(std::move(F));
    }
    Full.ScreenColorMap().Append(0x000000);
    Full.ScreenColorMap().Append(0xFFFFFF);
    TMemoryStream Written;
    Full.SaveToStream(Written);
    Written.SetPosition(0);
    Image.LoadFromStream(Written);
    EXPECT_EQ(Image.Frames().Count(), 10);
    GIFSizeLimits = Saved;
}

// A painter of the drawing module as the image sees it.
struct FakePainter : TGIFPainterBase {
    TGIFImage* Image;
    bool IsThreaded;
    int Cancels = 0;
    bool Forgotten = false;
    FakePainter(TGIFImage* I, bool T) : Image(I), IsThreaded(T) { Image->AddPainter(this); }
    void Cancel() override {
        ++Cancels;
        // A threaded painter leaves the list when its thread has ended; this one ends at
        // its second stop request.
        if (!IsThreaded || Cancels >= 2) Image->RemovePainter(this);
    }
    bool Threaded() const override { return IsThreaded; }
    void ForgetImage() override { Forgotten = true; }
};

// B needs at least two stop requests, so StopAllPainters must keep cancelling until the list is
// empty. It also clears the active painter.
TEST(GIFImage, StopAllPaintersCancelsAndWaits) {
    TGIFImage Image;
    FakePainter A(&Image, false), B(&Image, true);
    Image.SetActivePainter(&B);
    EXPECT_EQ(Image.PainterCount(), 2);
    Image.StopAllPainters();
    EXPECT_EQ(Image.PainterCount(), 0);
    EXPECT_EQ(A.Cancels, 1);
    EXPECT_GE(B.Cancels, 2);
    EXPECT_EQ(Image.ActivePainter(), nullptr);
}

// This painter never removes itself, so the image's destructor must call ForgetImage on it.
TEST(GIFImage, DestroyingTheImageDetachesRemainingPainters) {
    auto Image = std::make_unique<TGIFImage>();
    struct Stubborn : TGIFPainterBase {
        bool Forgotten = false;
        void Cancel() override {}
        bool Threaded() const override { return false; }
        void ForgetImage() override { Forgotten = true; }
    } P;
    Image->AddPainter(&P);
    Image.reset();
    EXPECT_TRUE(P.Forgotten);
}

// A bitmap handed over gives the image its assignment gives, with the same progress; an
// indexed one without transparency is kept as the frame's rendering instead of copied.
TEST(GIFImage, TakingABitmapGivesWhatAssigningItGives) {
    auto Make = [](TPixelFormat Format, bool Transparent) {
        auto B = std::make_unique<TBitmap>(37, 23, Format);
        // A 4-bit row of 37 pixels is filled as 19 bytes, half a byte per pixel rounded up; other
        // formats use 37 times the byte count.
        const int Bytes = Format == pf8bit ? 1 : Format == pf4bit ? 0 : 3;
        for (int Y = 0; Y < 23; ++Y) {
            auto* Row = static_cast<uint8_t*>(B->ScanLine(Y));
            const int RowBytes = Bytes ? 37 * Bytes : 19;
            for (int X = 0; X < RowBytes; ++X) Row[X] = uint8_t(X * 13 + Y * 7);
        }
        if (Transparent) {
            // The colour of pixel (0, 0) becomes the transparent colour.
            B->SetTransparentColor(B->Canvas().Pixels(0, 0));
            B->SetTransparent(true);
        }
        return B;
    };
    auto Saved = [](TGIFImage& G) {
        TMemoryStream S;
        G.SaveToStream(S);
        return test::BytesOf(S);
    };
    struct TCase {
        const char* Name;
        TPixelFormat Format;
        bool Transparent;
        bool Kept;
    } Cases[] = {
        {"8 bits", pf8bit, false, true},
        {"4 bits", pf4bit, false, true},
        {"24 bits (reduced)", pf24bit, false, false},
        {"8 bits, transparent", pf8bit, true, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TGIFImage Assigned, Taken;
        TProgressLog AssignedLog, TakenLog;
        AssignedLog.Attach(Assigned);
        TakenLog.Attach(Taken);
        std::unique_ptr<TBitmap> Source = Make(C.Format, C.Transparent);
        Assigned.Assign(Source.get());
        TBitmap* Handed = Source.get();
        Taken.TakeBitmap(std::move(Source));
        ASSERT_EQ(Taken.Frames().Count(), 1);
        // Only the indexed bitmaps without transparency become the frame's rendering as they are.
        // The others are converted, as assignment does.
        EXPECT_EQ(Taken.Frames().FrameAt(0)->Rendered() == Handed, C.Kept);
        // Both routes must give the same saved bytes and the same number of progress calls.
        EXPECT_EQ(Saved(Taken), Saved(Assigned));
        EXPECT_EQ(TakenLog.Items.size(), AssignedLog.Items.size());
    }
}

} // namespace
} // namespace mv
