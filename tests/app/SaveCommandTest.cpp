// The save-as-GIF command: the proposed and the written names, the size rule, the GIF written,
// and the cases where nothing may be written.
#include "tests/app/WindowTestUtil.h"

#include "platform/core/SysUtils.h"
#include "tests/support/CubeTable.h"
#include "tests/support/MetafileBuilder.h"

#include <QCheckBox>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <sys/resource.h>

namespace mv::testing {
namespace {

// Only the last box is checked, so a test that first saw a replace prompt can still use this. An
// empty list fails at once rather than reading past the end.
void ExpectSuccessBox(const std::vector<TShownBox>& Boxes) {
    ASSERT_FALSE(Boxes.empty());
    EXPECT_EQ(Boxes.back().Text, "已成功将印章图像保存！");
    EXPECT_EQ(Boxes.back().Caption, "警告");
    EXPECT_EQ(Boxes.back().Flags, 48u);
}

// Logical screen width and height of a GIF file.
std::pair<int, int> GIFScreenSize(const std::vector<uint8_t>& B) {
    // The width and height are stored little-endian at bytes 6 to 9, after the six-byte signature.
    // A file shorter than 10 bytes gives {-1, -1}, which matches no expected size.
    if (B.size() < 10) return {-1, -1};
    return {B[6] | (B[7] << 8), B[8] | (B[9] << 8)};
}

// The height that keeps the ratio at a width of 640, truncated: 700 x 500 gives 640 * 500 / 700 =
// 457.14, so 457. A result below 1 is expected as 1 (5000000 x 700 gives 0.09). The last case
// multiplies 640 * 4000000, which is past the 32-bit range, yet 3657142 is expected. A zero width
// throws.
TEST(ScaledHeight, IsTheTruncatedProportionalHeight) {
    struct TCase {
        int32_t W, H, Expected;
    };
    for (TCase C : {TCase{700, 500, 457},
                    {500, 800, 1024},
                    {1000, 1999, 1279},
                    {640, 640, 640},
                    {700, 1, 1},
                    {5000000, 700, 1},
                    {700, 4000000, 3657142}})
        EXPECT_EQ(ScaledHeight(C.W, C.H, 640), C.Expected) << C.W << " x " << C.H;
    EXPECT_THROW(ScaledHeight(0, 900, 640), EInvalidGraphic);
}

TEST(ResizeBitmapStream, StretchesWithoutAveragingIntoTheHalftonePalette) {
    // 4 x 2: columns red, green, blue, a gray that is no halftone color.
    TBitmap Source(4, 2, pf24bit);
    const uint32_t Colors[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0x7A7A7A};
    for (int Y = 0; Y < 2; ++Y)
        for (int X = 0; X < 4; ++X) Source.Canvas().SetPixels(X, Y, static_cast<TColor>(Colors[X]));
    TMemoryStream In, Out;
    Source.SaveToStream(In);
    In.SetPosition(0);
    // Stretching 4 x 2 to 8 x 3 doubles every column, so destination column X shows source column
    // X / 2. Both source rows are alike, so the row mapping cannot change the expected colors.
    ResizeBitmapStream(In, Out, 8, 3);
    Out.SetPosition(0);
    TBitmap Result;
    Result.LoadFromStream(Out);
    ASSERT_EQ(Result.Width(), 8);
    ASSERT_EQ(Result.Height(), 3);
    EXPECT_EQ(Result.PixelFormat(), pf8bit);
    HPALETTE Halftone = CreateHalftonePalette(nullptr);
    // The palette must match the system halftone palette entry for entry, not a palette built from
    // the picture's own colors.
    EXPECT_EQ(PaletteToColorTable(Result.Palette()), PaletteToColorTable(Halftone));
    for (int Y = 0; Y < 3; ++Y)
        for (int X = 0; X < 8; ++X) {
            // Each source column is repeated twice; the gray maps to its nearest entry.
            uint32_t C = Colors[X / 2];
            // Every pixel, the ones at column borders included, must equal the nearest halftone
            // index of one pure source color, so no blend of neighbours is allowed.
            uint32_t Index = GetNearestPaletteIndex(Halftone, C);
            EXPECT_EQ(static_cast<uint8_t*>(Result.ScanLine(Y))[X], Index) << X << "," << Y;
        }
}

TEST_F(WindowTest, SizeRuleThroughTheWindow) {
    struct TCase {
        int W, H;
        bool Ticked;
        int ExpectW, ExpectH;
        bool Scaled;
    };
    // The rule these rows show: with the box ticked, a picture with either side 700 or more is
    // scaled to 640 wide (500 x 800 by its height). 699 x 699 is left alone, and an unticked box
    // keeps even 2000 x 2000.
    const TCase Cases[] = {
        {700, 500, true, 640, 457, true},       {699, 699, true, 699, 699, false},
        {500, 800, true, 640, 1024, true},      {1000, 1999, true, 640, 1279, true},
        {2000, 2000, false, 2000, 2000, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::to_string(C.W) + " x " + std::to_string(C.H));
        const std::string Name = "p" + std::to_string(C.W) + "x" + std::to_string(C.H);
        WritePlainBitmap(Path(Name + ".bmp"), C.W, C.H);
        Open(Path(Name + ".bmp"));
        // Kept to prove that an unscaled save leaves the very same graphic object in the preview.
        TGraphic* Opened = Form->Image1->Picture().Graphic();
        Form->CheckBox1->setChecked(C.Ticked);
        // Boxes from the open are dropped so only the save's boxes are checked.
        Boxes.clear();
        Save(Path(Name + ".gif"));
        TGraphic* Now = Form->Image1->Picture().Graphic();
        ASSERT_NE(Now, nullptr);
        EXPECT_EQ(Now->Width(), C.ExpectW);
        EXPECT_EQ(Now->Height(), C.ExpectH);
        // A scaled save replaces the preview's graphic with an 8-bit bitmap of the new size.
        if (C.Scaled) {
            ASSERT_EQ(Now->ClassName(), "TBitmap");
            EXPECT_EQ(static_cast<TBitmap*>(Now)->PixelFormat(), pf8bit);
        } else {
            EXPECT_EQ(Now, Opened);
        }
        ExpectSuccessBox(Boxes);
        // The size in the written GIF's header matches the preview's, so the scaled picture is the
        // one saved.
        EXPECT_EQ(GIFScreenSize(ReadFileBytes(Path(Name + ".gif"))),
                  std::make_pair(C.ExpectW, C.ExpectH));
        // Both files go each round, so the empty directory at the end shows the save wrote nothing
        // else.
        std::filesystem::remove(Path(Name + ".bmp"));
        std::filesystem::remove(Path(Name + ".gif"));
    }
    EXPECT_TRUE(FilesInDir().empty());
}

// The field's text with ".gif": a picture's extension is replaced, anything else is kept whole
// (a seal number with dots), and what cannot stand in a file name becomes '_'.
TEST_F(WindowTest, TheProposedNameIsTheFieldWithTheGIFExtension) {
    WritePlainBitmap(Path("small.bmp"), 4, 4);
    Open(Path("small.bmp"));
    // The rows show which extensions are swapped, case ignored: jpg, jpeg, bmp, ico, emf, wmf and
    // gif. A png is kept and gets .gif added, and blanks at either end stay as typed.
    const std::pair<const char*, const char*> Cases[] = {
        {"seal.jpg", "seal.gif"},
        {"A001", "A001.gif"},
        {"a.b.c", "a.b.c.gif"},
        {" x1 ", " x1 .gif"},
        {"No.2024.15", "No.2024.15.gif"},
        {"A/001", "A_001.gif"},
        {"A001.JPG", "A001.gif"},
        {"s.jpeg", "s.gif"},
        {"s.Bmp", "s.gif"},
        {"s.ICO", "s.gif"},
        {"s.emf", "s.gif"},
        {"s.wmf", "s.gif"},
        {"s.gif", "s.gif"},
        {"s.png", "s.png.gif"},
        {"a\\b/c.jpg", "a_b_c.gif"},
        {"a\tb\x7F", "a_b_.gif"},
        {"印章.2024", "印章.2024.gif"},
    };
    for (auto [Field, Proposed] : Cases) {
        SCOPED_TRACE(Field);
        // Cleared each row so that Dialogs[0] is this row's dialog.
        Dialogs.clear();
        Form->SetEditText(Field);
        // A nullopt answer cancels the dialog, so only the proposed name and the filter are
        // recorded. Across all rows no box is shown and no file is written.
        Save(std::nullopt); // cancelled: nothing else happens
        ASSERT_EQ(Dialogs.size(), 1u);
        EXPECT_EQ(Dialogs[0].Kind, TFileDialogKind::Save);
        EXPECT_EQ(Dialogs[0].FileName, Proposed);
        EXPECT_EQ(Dialogs[0].Filter, "All (*.gif)|*.gif");
        // The dialog keeps the proposed name.
        EXPECT_EQ(Form->SavePictureDialog1->FileName, Proposed);
    }
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(FilesInDir(), std::vector<std::string>{"small.bmp"});

    // The proposed name taken as it is writes the seal under its whole number.
    Form->SetEditText("No.2024.15");
    // The path given equals the proposed name, so the written file keeps every dot of the number.
    Save(Path("No.2024.15.gif"));
    ExpectSuccessBox(Boxes);
    EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"No.2024.15.gif", "small.bmp"}));
}

TEST_F(WindowTest, WhateverNameIsTypedTheFileWrittenIsAGIF) {
    std::filesystem::copy_file(GIFFixture("giflib_8bit_157x93.gif"), Path("seal.gif"));
    Open(Path("seal.gif"));
    // A wrong extension and no extension both end up as a .gif. Each save shows only the success
    // box, since neither target exists yet.
    for (const char* Typed : {"out.bmp", "plain"}) {
        Boxes.clear();
        Save(Path(Typed));
        ExpectSuccessBox(Boxes);
        EXPECT_EQ(Boxes.size(), 1u);
    }
    EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"out.gif", "plain.gif", "seal.gif"}));
    TGIFImage Written;
    Written.LoadFromFile(Path("out.gif"));
    // 157 x 93 is under the size rule, so the fixture is written at its own size.
    EXPECT_EQ(Written.Width(), 157);
    EXPECT_EQ(Written.Height(), 93);
    // The same picture saved under two names gives byte-identical files.
    EXPECT_EQ(ReadFileBytes(Path("out.gif")), ReadFileBytes(Path("plain.gif")));
}

TEST_F(WindowTest, AFieldOfBlanksDoesNothing) {
    WritePlainBitmap(Path("small.bmp"), 4, 4);
    Open(Path("small.bmp"));
    Dialogs.clear();
    for (const char* Field : {"", "   ", " \t "}) {
        Form->SetEditText(Field);
        Save(Path("x.gif"));
        // The dialog never opened, so the answer Save queued is still waiting. Clearing it keeps a
        // later dialog from taking a stale answer.
        DialogAnswers.clear();
    }
    // A blank or whitespace-only field stops the command before the dialog and before any box.
    EXPECT_TRUE(Dialogs.empty());
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(FilesInDir(), std::vector<std::string>{"small.bmp"});
}

TEST_F(WindowTest, SavingBeforeAnyPictureIsOpenedSaysSoAndWritesNothing) {
    Form->SetEditText("seal");
    // The box's state makes no difference: the missing picture is reported either way.
    for (bool Ticked : {true, false}) {
        Form->CheckBox1->setChecked(Ticked);
        Boxes.clear();
        Save(Path("seal.gif"));
        // As with a blank field, the unused dialog answer is dropped so the next round starts with
        // an empty script.
        DialogAnswers.clear();
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].Text, "请先打开印章图像。");
        EXPECT_EQ(Boxes[0].Caption, "警告");
        EXPECT_EQ(Boxes[0].Flags, MB_OK | MB_ICONEXCLAMATION);
    }
    EXPECT_TRUE(Dialogs.empty());
    EXPECT_TRUE(FilesInDir().empty());
}

TEST_F(WindowTest, AnExistingGIFIsReplacedOnlyWhenTheUserAgrees) {
    // A large picture: answering no must also leave the preview unscaled.
    std::filesystem::copy_file(GIFFixture("giflib_8bit_600x400.gif"), Path("big.gif"));
    Open(Path("big.gif"));
    TGraphic* Opened = Form->Image1->Picture().Graphic();
    // Boxes from the open are dropped so Boxes[0] is the replace prompt.
    Boxes.clear();
    const std::string Target = Path("out.gif");
    {
        // A three-byte file stands at the target, so its bytes show whether it was replaced.
        TMemoryStream Old;
        Old.WriteBuffer("old", 3);
        Old.SaveToFile(Target);
    }
    // The script would also give IDNO to an unanswered yes/no box; the explicit answer fixes this
    // round's reply.
    BoxAnswers = {IDNO};
    Save(Path("out.bmp")); // the name really written is out.gif, which exists
    ASSERT_EQ(Boxes.size(), 1u);
    // The prompt names the full path ending in .gif, which shows the .bmp name was changed before
    // the check for an existing file.
    EXPECT_EQ(Boxes[0].Text, Target + " 已存在。\n要替换它吗？");
    EXPECT_EQ(Boxes[0].Flags, MB_YESNO | MB_ICONEXCLAMATION);
    EXPECT_EQ(ReadFileBytes(Target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // After a no, the preview still holds the opened graphic object.
    EXPECT_EQ(Form->Image1->Picture().Graphic(), Opened);

    Boxes.clear();
    BoxAnswers = {IDYES};
    Save(Target);
    // Two boxes: the replace prompt answered yes, then the success box.
    ASSERT_EQ(Boxes.size(), 2u);
    ExpectSuccessBox(Boxes);
    // 600 x 400 is under 700 on both sides, so it is written at its own size.
    EXPECT_EQ(GIFScreenSize(ReadFileBytes(Target)), std::make_pair(600, 400));
}

TEST_F(WindowTest, AFailedWriteKeepsTheOldFileAndLeavesNoPartialOne) {
    std::filesystem::copy_file(GIFFixture("giflib_8bit_600x400.gif"), Path("big.gif"));
    Open(Path("big.gif"));
    Boxes.clear();
    const std::string Target = Path("out.gif");
    {
        TMemoryStream Old;
        Old.WriteBuffer("old", 3);
        Old.SaveToFile(Target);
    }
    // Files of this process may grow to 4 KiB only: the 55 KiB GIF fails half-way.
    struct rlimit Saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error the command can report,
    // instead of the default action ending the test process.
    auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit Small = Saved;
    // Only the soft limit is lowered, so the saved limits can be put back without privileges.
    Small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
    BoxAnswers = {IDYES};
    Save(Target);
    // Limit and handler are restored before any assertion, since a failing ASSERT returns at once
    // and would leave them in force.
    setrlimit(RLIMIT_FSIZE, &Saved);
    std::signal(SIGXFSZ, OldHandler);

    ASSERT_EQ(Boxes.size(), 2u); // replace? then the write error
    EXPECT_EQ(Boxes[1].Flags, MB_OK | MB_ICONHAND);
    // The error text is not pinned, only that it is not the success message.
    EXPECT_NE(Boxes[1].Text, "已成功将印章图像保存！");
    // The old three bytes survive, and no temporary or partial file remains beside them.
    EXPECT_EQ(ReadFileBytes(Target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"big.gif", "out.gif"}));

    // Into a folder that does not exist: an error, and nothing anywhere.
    Boxes.clear();
    // The target does not exist, so no replace prompt comes; the one box is the error.
    Save(Path("nowhere/seal.gif"));
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Flags, MB_OK | MB_ICONHAND);
    EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"big.gif", "out.gif"}));
}

TEST_F(WindowTest, AnAnimationSavedWithTheBoxClearedStaysAnimated) {
    std::filesystem::copy_file(GIFFixture("giflib_two_frames.gif"), Path("anim.gif"));
    Open(Path("anim.gif"));
    Boxes.clear();
    // With the box cleared, both files are decoded and compared frame by frame.
    Form->CheckBox1->setChecked(false);
    Save(Path("copy.gif"));
    ExpectSuccessBox(Boxes);
    TGIFImage Original, Copy;
    Original.LoadFromFile(Path("anim.gif"));
    Copy.LoadFromFile(Path("copy.gif"));
    ASSERT_EQ(Original.Frames().Count(), 2);
    EXPECT_EQ(Copy.Frames().Count(), 2);
    for (int i = 0; i < 2; ++i) {
        TGIFSubImage* A = Original.Frames().FrameAt(i);
        TGIFSubImage* B = Copy.Frames().FrameAt(i);
        // Equal index sizes are asserted first, so the memcmp below reads the same length from
        // both frames.
        ASSERT_EQ(A->IndexSize(), B->IndexSize());
        // Both frames are decoded before their index data is compared.
        A->EnsurePixels();
        B->EnsurePixels();
        EXPECT_EQ(std::memcmp(A->IndexData(), B->IndexData(), static_cast<size_t>(A->IndexSize())),
                  0);
    }
}

TEST_F(WindowTest, AWideMetafileWithTheBoxTickedFailsAndWritesNothing) {
    // A placeable metafile of 800 x 600 pixels at 96 units per inch.
    TWmfBuilder Wmf(800, 600, 96);
    std::vector<uint8_t> Bytes = Wmf.Finish();
    {
        TMemoryStream S;
        S.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
        S.SaveToFile(Path("seal.wmf"));
    }
    Open(Path("seal.wmf"));
    TGraphic* Opened = Form->Image1->Picture().Graphic();
    ASSERT_NE(Opened, nullptr);
    ASSERT_EQ(Opened->ClassName(), "TMetafile");
    // Guards the premise: a narrower metafile would not reach the size rule.
    ASSERT_GE(Opened->Width(), 700);
    Boxes.clear();
    Save(Path("seal.gif"));
    ASSERT_EQ(Boxes.size(), 1u);
    // The message is the one for assigning a metafile to a bitmap. The preview and the directory
    // stay as they were.
    EXPECT_EQ(Boxes[0].Text, "Cannot assign a TMetafile to a TBitmap.");
    EXPECT_EQ(Form->Image1->Picture().Graphic(), Opened);
    EXPECT_EQ(FilesInDir(), std::vector<std::string>{"seal.wmf"});
}

TEST_F(WindowTest, A24BitPictureIsWrittenWithTheColorCube) {
    // 300 x 200, each color up to 25 away from the cube color whose index is known; row 0
    // begins with the cube table.
    const int TableSize = static_cast<int>(std::size(cubetest::CubeCases));
    // The cube entry each pixel should map to, with levels X % 6, Y % 6 and (X / 6 + Y) % 6, so
    // neighbours differ. X = 7, Y = 2 gives 1 * 36 + 2 * 6 + 3 = 51. Row 0 starts with the table's
    // known cases.
    auto CubeIndex = [&](int X, int Y) {
        if (Y == 0 && X < TableSize) return static_cast<int>(cubetest::CubeCases[X].Index);
        return (X % 6) * 36 + (Y % 6) * 6 + (X / 6 + Y) % 6;
    };
    auto Cube = [&](int X, int Y) {
        if (Y == 0 && X < TableSize) {
            const cubetest::TCubeCase& C = cubetest::CubeCases[X];
            return static_cast<uint32_t>(C.Red << 16 | C.Green << 8 | C.Blue);
        }
        uint32_t Color = 0;
        for (int c = 0; c < 3; ++c) {
            // The offset runs from -25 to 25. The written table's levels are 51 apart, half a step
            // being 25.5, so the nearest level stays the intended one. For X = 7, Y = 2, first
            // channel: (119 + 62) % 51 - 25 = 3.
            const int Off = (X * 17 + Y * 31 + c * 11) % 51 - 25;
            Color = Color << 8 | static_cast<uint32_t>(std::clamp(
                                     cubetest::CubeLevelColor(CubeIndex(X, Y), c) + Off, 0, 255));
        }
        return Color;
    };
    WriteBitmapFile(Path("p.bmp"), 300, 200, Cube);
    Open(Path("p.bmp"));
    Form->CheckBox1->setChecked(false);
    Save(Path("p.gif"));
    ExpectSuccessBox(Boxes);
    std::vector<uint8_t> F = ReadFileBytes(Path("p.gif"));
    // The file's opening bytes, compared whole, end just before the color table.
    const std::vector<uint8_t> Head = {0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x2C, 0x01,
                                       0xC8, 0x00, 0x77, 0x00, 0x00, 0x2C, 0x00, 0x00,
                                       0x00, 0x00, 0x2C, 0x01, 0xC8, 0x00, 0x87};
    // Leaves room for the header, the 768-byte table and three more bytes, so the reads from At +
    // 768 on stay inside the file.
    ASSERT_GT(F.size(), Head.size() + 768 + 3);
    EXPECT_EQ(std::vector<uint8_t>(F.begin(), F.begin() + Head.size()), Head);
    std::vector<uint8_t> Table;
    // 216 cube entries, entry i being 51 times (i / 36, i / 6 % 6, i % 6); entry 51 is (51, 102,
    // 153). The remaining slots up to 256 are zero.
    for (int i = 0; i < 216; ++i)
        Table.insert(Table.end(),
                     {static_cast<uint8_t>(51 * (i / 36)), static_cast<uint8_t>(51 * (i / 6 % 6)),
                      static_cast<uint8_t>(51 * (i % 6))});
    Table.resize(768, 0);
    const size_t At = Head.size();
    EXPECT_EQ(std::vector<uint8_t>(F.begin() + At, F.begin() + At + 768), Table);
    EXPECT_EQ(F[At + 768], 0x08);
    // Data sub-blocks, the terminator, the trailer, nothing after.
    size_t P = At + 769;
    while (P < F.size() && F[P] != 0) P += 1 + F[P];
    // P has jumped over each sub-block by 1 plus its length byte and stopped on the zero-length
    // terminator. This assert keeps F[P + 1] inside the file.
    ASSERT_LT(P + 1, F.size());
    // The terminator and the trailer are the last two bytes.
    EXPECT_EQ(P + 2, F.size());
    EXPECT_EQ(F.back(), 0x3B);
    // Each pixel is the index of its color's nearest cube entry.
    TGIFImage G;
    G.LoadFromFile(Path("p.gif"));
    TGIFSubImage* Frame = G.Frames().FrameAt(0);
    Frame->EnsurePixels();
    for (int Y = 0; Y < 200; ++Y)
        for (int X = 0; X < 300; ++X) {
            // The decoded indexes, not just the table, must equal each pixel's expected cube
            // entry.
            ASSERT_EQ(Frame->IndexData()[Y * 300 + X], CubeIndex(X, Y)) << X << "," << Y;
        }
}

} // namespace
} // namespace mv::testing
