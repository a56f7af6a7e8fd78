// "去除背景": the cleaned preview over a checkerboard, the cleaned GIF saved through the save
// command (transparent paper, the same prompts and messages), a picture without ink, and the
// plain save untouched while the box is unticked.
#include "tests/app/WindowTestUtil.h"

#include "app/CleanPreview.h"
#include "app/Desktop.h"
#include "gif/GIFFrame.h"
#include "platform/core/SysUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>

#include <chrono>
#include <cmath>
#include <thread>

namespace mv::testing {
namespace {

// Cream paper with a little grain and a red ring of radius Radius and width 10 around the
// picture's center (none when Ink is false).
void WriteSeal(const std::string& Name, int W, int H, double Radius, bool Ink = true) {
    WriteBitmapFile(Name, W, H, [=](int X, int Y) {
        const double D = std::hypot(X + 0.5 - W / 2.0, Y + 0.5 - H / 2.0);
        const bool On = Ink && std::abs(D - Radius) <= 5;
        const int Grain = (X * 7 ^ Y * 13) % 5;
        const double Paper[3] = {242.0 - Grain, 236.0 - Grain, 222.0 - Grain};
        const double Pad[3] = {0.86, 0.10, 0.14};
        uint32_t C = 0;
        for (int c = 0; c < 3; ++c)
            C = C << 8 | static_cast<uint32_t>(std::lround(Paper[c] * (On ? Pad[c] : 1)));
        return C;
    });
}

class CleanWindowTest : public WindowTest {
protected:
    // Lets the event loop deliver the cleaned preview, as a user's window would.
    void WaitForPreview() {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Form->CleanPending() && std::chrono::steady_clock::now() < Deadline) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(Form->CleanPending());
    }
    bool PreviewShown() const { return Form->Image2->isVisibleTo(Form.get()); }
    // The pixel of a W x H picture at (X, Y) where the 413 x 400 preview shows it.
    static QPoint Shown(int X, int Y, int W, int H) {
        return {(2 * X + 1) * 413 / (2 * W), (2 * Y + 1) * 400 / (2 * H)};
    }
};

uint32_t Rgb(const QImage& Image, QPoint At) {
    return Image.pixel(At) & 0xFFFFFFu;
}

TEST_F(CleanWindowTest, TickingShowsTheCleanedSealOverACheckerboard) {
    WriteSeal(Path("A001.bmp"), 200, 160, 60);
    Open(Path("A001.bmp"));
    const QImage Plain = Form->Image1->Snapshot();
    EXPECT_FALSE(Form->CheckBox2->isChecked());
    EXPECT_FALSE(PreviewShown());

    Form->CheckBox2->click();
    WaitForPreview();
    EXPECT_TRUE(Form->CheckBox2->isChecked());
    ASSERT_TRUE(PreviewShown());
    EXPECT_TRUE(Boxes.empty());
    const QImage Clean = Form->Image2->Snapshot();
    ASSERT_EQ(Clean.size(), QSize(413, 400));
    // The paper: the checkerboard's two light colors, square by square.
    EXPECT_EQ(Rgb(Clean, {2, 2}), CheckerLight);
    EXPECT_EQ(Rgb(Clean, {2 + CheckerSquare, 2}), CheckerDark);
    EXPECT_EQ(Rgb(Clean, {2 + CheckerSquare, 2 + CheckerSquare}), CheckerLight);
    const uint32_t Middle = Rgb(Clean, Shown(100, 80, 200, 160));
    EXPECT_TRUE(Middle == CheckerLight || Middle == CheckerDark) << std::hex << Middle;
    // The ink, red where the plain preview shows it red over cream.
    const QColor Ink(Clean.pixel(Shown(160, 80, 200, 160)));
    EXPECT_GT(Ink.red(), Ink.green() + 100);
    EXPECT_NE(Rgb(Plain, {2, 2}), Rgb(Clean, {2, 2}));
    // The picture itself is left as it was.
    EXPECT_EQ(Form->Image1->Snapshot(), Plain);

    Form->CheckBox2->click();
    EXPECT_FALSE(PreviewShown());
    EXPECT_EQ(Form->Image1->Snapshot(), Plain);
}

TEST_F(CleanWindowTest, TheSavedGifHasATransparentIndexForThePaper) {
    WriteSeal(Path("A001.bmp"), 200, 160, 60);
    Open(Path("A001.bmp"));
    Form->CheckBox2->click();
    // Saved at once: the save waits for the clean-up still running.
    Save(Path("A001"));
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "已成功将印章图像保存！");
    EXPECT_EQ(Boxes[0].Caption, "警告");
    EXPECT_EQ(Boxes[0].Flags, 48u);
    EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"A001.bmp", "A001.gif"}));

    TGIFImage G;
    G.LoadFromFile(Path("A001.gif"));
    ASSERT_EQ(G.Frames().Count(), 1);
    EXPECT_EQ(G.Width(), 200);
    EXPECT_EQ(G.Height(), 160);
    TGIFSubImage* F = G.Frames().FrameAt(0);
    ASSERT_TRUE(F->HasTransparency());
    const int T = F->ControlExtension()->TransparentSlot();
    int64_t Opaque = 0;
    for (int Y = 0; Y < 160; ++Y)
        for (int X = 0; X < 200; ++X) {
            const double D = std::hypot(X + 0.5 - 100, Y + 0.5 - 80);
            if (std::abs(D - 60) > 6) {
                ASSERT_EQ(F->PixelAt(X, Y), T) << X << "," << Y;
            } else if (std::abs(D - 60) < 4) {
                ASSERT_NE(F->PixelAt(X, Y), T) << X << "," << Y;
            }
            Opaque += F->PixelAt(X, Y) != T;
        }
    EXPECT_NEAR(double(Opaque), 2 * 3.14159265 * 60 * 10, 150);

    // Saving again asks first, as the plain save does; "no" keeps the file.
    const std::vector<uint8_t> First = ReadFileBytes(Path("A001.gif"));
    Boxes.clear();
    BoxAnswers.push_back(IDNO);
    Save(Path("A001.gif"));
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, Format("%s 已存在。\n要替换它吗？", Path("A001.gif").c_str()));
    BoxAnswers.push_back(IDYES);
    Save(Path("A001.gif"));
    ASSERT_EQ(Boxes.size(), 3u);
    EXPECT_EQ(Boxes[2].Text, "已成功将印章图像保存！");
    EXPECT_EQ(ReadFileBytes(Path("A001.gif")), First);
    EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"A001.bmp", "A001.gif"}));
}

// The cleaned save follows "自动调整大小" by scaling its own result; the picture is not replaced
// by the 8-bit bitmap of the plain save.
TEST_F(CleanWindowTest, TheSizeRuleScalesTheCleanedSeal) {
    WriteSeal(Path("B.bmp"), 800, 600, 200);
    Open(Path("B.bmp"));
    Form->CheckBox2->click();
    Save(Path("small.gif"));
    Form->CheckBox1->click();
    Save(Path("full.gif"));
    TGIFImage Small, Full;
    Small.LoadFromFile(Path("small.gif"));
    Full.LoadFromFile(Path("full.gif"));
    EXPECT_EQ(Small.Width(), 640);
    EXPECT_EQ(Small.Height(), 480);
    EXPECT_EQ(Full.Width(), 800);
    EXPECT_EQ(Full.Height(), 600);
    TGraphic* Picture = Form->Image1->Picture().Graphic();
    EXPECT_EQ(Picture->Width(), 800);
    EXPECT_EQ(dynamic_cast<TBitmap*>(Picture)->PixelFormat(), pf24bit);
}

TEST_F(CleanWindowTest, UntickedTheSaveIsThePlainOne) {
    WriteSeal(Path("A001.bmp"), 200, 160, 60);
    Open(Path("A001.bmp"));
    Save(Path("before.gif"));
    Form->CheckBox2->click();
    WaitForPreview();
    Form->CheckBox2->click();
    Save(Path("after.gif"));
    EXPECT_EQ(ReadFileBytes(Path("after.gif")), ReadFileBytes(Path("before.gif")));
    // A plain GIF of the full-color picture: 87a, no transparency.
    const std::vector<uint8_t> B = ReadFileBytes(Path("after.gif"));
    EXPECT_EQ(std::string(B.begin(), B.begin() + 6), "GIF87a");
}

TEST_F(CleanWindowTest, APictureWithoutInkUnticksTheBoxAndSaysSo) {
    WriteSeal(Path("blank.bmp"), 200, 160, 60, false);
    WriteSeal(Path("A001.bmp"), 200, 160, 60);
    // Ticked before any picture: nothing to clean yet.
    Form->CheckBox2->click();
    EXPECT_TRUE(Form->CheckBox2->isChecked());
    EXPECT_FALSE(Form->CleanPending());
    EXPECT_TRUE(Boxes.empty());

    Open(Path("blank.bmp"));
    WaitForPreview();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "图像中找不到印章的印迹，无法去除背景。");
    EXPECT_EQ(Boxes[0].Caption, "警告");
    EXPECT_EQ(Boxes[0].Flags, 48u);
    EXPECT_FALSE(Form->CheckBox2->isChecked());
    EXPECT_FALSE(PreviewShown());
    // The save is then the plain one.
    Save(Path("blank.gif"));
    ASSERT_EQ(Boxes.size(), 2u);
    EXPECT_EQ(Boxes[1].Text, "已成功将印章图像保存！");
    TGIFImage G;
    G.LoadFromFile(Path("blank.gif"));
    EXPECT_FALSE(G.Frames().FrameAt(0)->HasTransparency());

    // Ticked again over a seal, and another picture opened while ticked: cleaned in turn.
    Open(Path("A001.bmp"));
    Form->CheckBox2->click();
    WaitForPreview();
    EXPECT_TRUE(PreviewShown());
    Open(Path("blank.bmp"));
    EXPECT_FALSE(PreviewShown()); // the old seal is not shown over the new picture
    WaitForPreview();
    EXPECT_EQ(Boxes.size(), 3u);
    EXPECT_FALSE(Form->CheckBox2->isChecked());
}

TEST_F(CleanWindowTest, TheBoxAndItsMessageInEnglish) {
    if (!QFile::exists(":/i18n/morvellan_en.qm"))
        GTEST_SKIP() << "built without Qt's Linguist tools: no English texts";
    Form.reset();
    TTranslations Translations{QLocale(QLocale::English, QLocale::UnitedStates)};
    Form = std::make_unique<TMorvellan_Frm1>();
    EXPECT_EQ(Form->CheckBox2->text().toStdString(), "Remove background");
    WriteSeal(Path("blank.bmp"), 120, 100, 30, false);
    Open(Path("blank.bmp"));
    Form->CheckBox2->click();
    WaitForPreview();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text,
              "No seal ink was found in the picture, so its background cannot be removed.");
    EXPECT_EQ(Boxes[0].Caption, "Warning");
}

} // namespace
} // namespace mv::testing
