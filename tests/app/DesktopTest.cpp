// The window on a desktop: picture files dropped on it, the about box on F1, and its texts in
// the user's language (English for other languages, the Chinese ones for Chinese and C).
#include "tests/app/WindowTestUtil.h"

#include "app/Desktop.h"
#include "platform/core/SysUtils.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <cstdlib>

namespace mv::testing {
namespace {

// Drags Mime onto Target as a desktop's drag and drop does: the enter event climbs to the
// first part that takes drops, and the drop goes where the enter was accepted. Answers
// whether the drag was accepted; queued steps run afterwards.
bool DragAndDrop(QWidget* Target, const QMimeData& Mime) {
    // The enter and the drop both carry the middle point of Target, so the drop arrives where the
    // enter was tested.
    const QPoint At(Target->width() / 2, Target->height() / 2);
    QDragEnterEvent Enter(At, Qt::CopyAction, &Mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &Enter);
    // When the enter is refused, no drop event is sent at all, and the caller sees false.
    if (!Enter.isAccepted()) return false;
    QDropEvent Drop(QPointF(At), Qt::CopyAction, &Mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &Drop);
    // Queued steps run before the answer, so callers can check the field, the preview and any
    // boxes right after this returns.
    QCoreApplication::processEvents();
    return Drop.isAccepted();
}

// Each name becomes a local-file URL in one QMimeData, in the order given. The caller owns the
// result; the tests keep it alive only for one DragAndDrop call.
std::unique_ptr<QMimeData> Files(const std::vector<std::string>& Names) {
    auto Mime = std::make_unique<QMimeData>();
    QList<QUrl> Urls;
    for (const std::string& N : Names) Urls << QUrl::fromLocalFile(QString::fromStdString(N));
    Mime->setUrls(Urls);
    return Mime;
}

TEST_F(WindowTest, APictureDroppedOnThePreviewOrTheFieldOpensAsTheOpenCommandOpensIt) {
    WritePlainBitmap(Path("A001.bmp"), 30, 20);
    WritePlainBitmap(Path("B002.bmp"), 12, 8);
    Form->show();

    ASSERT_TRUE(DragAndDrop(Form->Image1, *Files({Path("A001.bmp")})));
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(Form->EditText(), "A001.bmp");
    ASSERT_NE(Form->Image1->Picture().Graphic(), nullptr);
    // A001.bmp is 30 wide, so this width shows the preview holds the dropped file.
    EXPECT_EQ(Form->Image1->Picture().Graphic()->Width(), 30);

    // The field takes the file, not the path as typed text; of several files the first opens.
    ASSERT_TRUE(DragAndDrop(Form->Edit1, *Files({Path("B002.bmp"), Path("A001.bmp")})));
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(Form->EditText(), "B002.bmp");
    // B002.bmp is 12 wide. That tells the first of the two dropped files apart from A001.bmp,
    // which was opened before.
    EXPECT_EQ(Form->Image1->Picture().Graphic()->Width(), 12);
    EXPECT_TRUE(Dialogs.empty()); // no open dialog on the way
}

TEST_F(WindowTest, ADroppedFileThatFailsToOpenIsReportedAsByTheOpenCommand) {
    WritePlainBitmap(Path("first.bmp"), 8, 8);
    Open(Path("first.bmp"));
    TGraphic* Before = Form->Image1->Picture().Graphic();
    ASSERT_NE(Before, nullptr);
    {
        // The file holds only the four PNG signature bytes. The extension is what gets refused, so
        // the box text names it.
        TMemoryStream S;
        S.WriteBuffer("\x89PNG", 4);
        S.SaveToFile(Path("next.png"));
    }
    // The same failing drop goes to the preview and to the field. Boxes is cleared each round, so
    // each round must produce exactly one box of its own.
    for (QWidget* Target :
         {static_cast<QWidget*>(Form->Image1), static_cast<QWidget*>(Form->Edit1)}) {
        Boxes.clear();
        ASSERT_TRUE(DragAndDrop(Target, *Files({Path("next.png")})));
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].Text, "Unknown picture file extension (.png)");
        EXPECT_EQ(Boxes[0].Caption, Application->Title);
        EXPECT_EQ(Boxes[0].Flags, MB_OK | MB_ICONHAND);
        EXPECT_EQ(Form->EditText(), "first.bmp");
        // Comparing the graphic pointer shows the failed open left the previous picture object in
        // place, not a copy of it.
        EXPECT_EQ(Form->Image1->Picture().Graphic(), Before);
    }
}

// A web URL is not a local file, and plain text carries no file at all. Both enters must be
// refused, so the field keeps its text and no picture appears.
TEST_F(WindowTest, DragsWithoutALocalFileAreLeftAlone) {
    Form->SetEditText("kept");
    QMimeData Web;
    Web.setUrls({QUrl("https://example.org/seal.jpg")});
    EXPECT_FALSE(DragAndDrop(Form->Image1, Web));
    QMimeData Text;
    Text.setText("A007");
    EXPECT_FALSE(DragAndDrop(Form->Image1, Text));
    EXPECT_EQ(Form->EditText(), "kept");
    EXPECT_EQ(Form->Image1->Picture().Graphic(), nullptr);
    EXPECT_TRUE(Boxes.empty());
}

// Only a key press is sent, with no release, straight to the given widget. The tests rely on the
// press alone to bring up the about box.
void PressF1(QWidget* Focused) {
    QKeyEvent Press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(Focused, &Press);
}

TEST_F(WindowTest, F1ShowsTheAboutBoxFromAnyControl) {
    // The field, a button and the form itself each take the key, so F1 works whichever of them has
    // focus.
    for (QWidget* Focused :
         {static_cast<QWidget*>(Form->Edit1), static_cast<QWidget*>(Form->Button2),
          static_cast<QWidget*>(Form.get())}) {
        Boxes.clear();
        PressF1(Focused);
        // The object name in the failure message tells which of the three widgets showed no box.
        ASSERT_EQ(Boxes.size(), 1u) << Focused->objectName().toStdString();
        EXPECT_EQ(Boxes[0].Caption, "关于");
        EXPECT_EQ(Boxes[0].Flags, MB_OK | MB_ICONASTERISK);
        // The title, then the version: "版本 1.2.3".
        const std::string Head = "印章图像处理工具 (Morvellan)\n版本 ";
        ASSERT_EQ(Boxes[0].Text.rfind(Head, 0), 0u) << Boxes[0].Text;
        // The version runs from the end of Head to the next newline. For "版本 1.2.3\n…" that gives
        // "1.2.3", which has two dots and only digits. Without a newline, npos makes substr take
        // the rest of the text.
        const std::string Version =
            Boxes[0].Text.substr(Head.size(), Boxes[0].Text.find('\n', Head.size()) - Head.size());
        EXPECT_EQ(std::count(Version.begin(), Version.end(), '.'), 2) << Version;
        EXPECT_EQ(Version.find_first_not_of("0123456789."), std::string::npos) << Version;
        EXPECT_NE(Boxes[0].Text.find("GIF"), std::string::npos);
    }
    // Other keys do nothing; F1 with a modifier is not help.
    Boxes.clear();
    // Shift+F1 and a plain F2 both go to the field, and neither may show a box.
    QKeyEvent ShiftF1(QEvent::KeyPress, Qt::Key_F1, Qt::ShiftModifier);
    QApplication::sendEvent(Form->Edit1, &ShiftF1);
    QKeyEvent F2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
    QApplication::sendEvent(Form->Edit1, &F2);
    EXPECT_TRUE(Boxes.empty());
}

// What the user reads: captions of the window, the messages of the commands, the about box.
struct TTexts {
    // The order of these fields fixes the order of the values in the Chinese and English
    // initialisers below.
    std::string Title, Open, Save, Close, Label, Check;
    std::string NoPicture, Warning, AboutCaption, AboutStart;
};

// AboutStart ends at "版本 " because Shown cuts the about text just before its first digit.
const TTexts Chinese = {"印章图像处理工具",
                        "打开文件(&O)",
                        "另存为(&S)",
                        "关闭(&E)",
                        "印章编号:",
                        "自动调整大小",
                        "请先打开印章图像。",
                        "警告",
                        "关于",
                        "印章图像处理工具 (Morvellan)\n版本 "};
const TTexts English = {"Seal Image Processing Tool",
                        "&Open File",
                        "&Save As",
                        "&Close",
                        "Seal No.:",
                        "Auto resize",
                        "Please open a seal image first.",
                        "Warning",
                        "About",
                        "Seal Image Processing Tool (Morvellan)\nVersion "};

class LanguageTest : public WindowTest {
protected:
    // A window made under the translations of Locale, with what it shows.
    TTexts Shown(const QLocale& Locale) {
        // The old window is destroyed before the translations are installed, and the new one is
        // built while Translations is alive. The box texts are also gathered before Translations
        // goes out of scope at return.
        Form.reset();
        TTranslations Translations(Locale);
        Form = std::make_unique<TMorvellan_Frm1>();
        TTexts T;
        T.Title = Form->windowTitle().toStdString();
        T.Open = Form->Button1->text().toStdString();
        T.Save = Form->Button2->text().toStdString();
        T.Close = Form->Button3->text().toStdString();
        T.Label = Form->Label1->text().toStdString();
        T.Check = Form->CheckBox1->text().toStdString();
        Boxes.clear();
        Form->SetEditText("A001.jpg");
        // With a name typed but no picture open, Save shows the warning box first. F1 then adds
        // the about box, so the warning is Boxes[0] and the about box is Boxes[1].
        Form->Button2->click(); // no picture open: the command says so
        PressF1(Form->Edit1);
        EXPECT_EQ(Boxes.size(), 2u);
        // EXPECT_EQ does not stop the test, so this guard keeps the indexing from running past a
        // short list.
        if (Boxes.size() == 2) {
            T.NoPicture = Boxes[0].Text;
            T.Warning = Boxes[0].Caption;
            T.AboutCaption = Boxes[1].Caption;
            // Up to the version number.
            T.AboutStart = Boxes[1].Text.substr(0, Boxes[1].Text.find_first_of("0123456789"));
        }
        return T;
    }

    static void ExpectTexts(const TTexts& Got, const TTexts& Want) {
        EXPECT_EQ(Got.Title, Want.Title);
        EXPECT_EQ(Got.Open, Want.Open);
        EXPECT_EQ(Got.Save, Want.Save);
        EXPECT_EQ(Got.Close, Want.Close);
        EXPECT_EQ(Got.Label, Want.Label);
        EXPECT_EQ(Got.Check, Want.Check);
        EXPECT_EQ(Got.NoPicture, Want.NoPicture);
        EXPECT_EQ(Got.Warning, Want.Warning);
        EXPECT_EQ(Got.AboutCaption, Want.AboutCaption);
        EXPECT_EQ(Got.AboutStart, Want.AboutStart);
    }

    // The English catalogue exists only as a compiled resource. Without it every English case
    // would fail, so the tests skip.
    static bool HaveEnglish() { return QFile::exists(":/i18n/morvellan_en.qm"); }
};

TEST_F(LanguageTest, ChineseAndCLocalesShowTheWindowsOwnTextsOthersShowEnglish) {
    if (!HaveEnglish()) GTEST_SKIP() << "built without Qt's Linguist tools: no English texts";
    struct TCase {
        const char* Locale;
        const TTexts* Want;
    };
    const TCase Cases[] = {
        {"zh_CN", &Chinese}, {"zh_TW", &Chinese}, {"C", &Chinese},
        {"en_US", &English}, {"en_GB", &English}, {"de_DE", &English},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Locale);
        ExpectTexts(Shown(QLocale(QString::fromLatin1(C.Locale))), *C.Want);
    }
}

TEST_F(LanguageTest, TheSavedMessageAndTheReplaceQuestionFollowTheLanguage) {
    if (!HaveEnglish()) GTEST_SKIP() << "built without Qt's Linguist tools: no English texts";
    WritePlainBitmap(Path("A001.bmp"), 8, 8);
    struct TCase {
        const char* Locale;
        const char* Saved;
        const char* Replace;
        const char* Warning;
    };
    const TCase Cases[] = {
        {"zh_CN", "已成功将印章图像保存！", "%s 已存在。\n要替换它吗？", "警告"},
        {"en_US", "The seal image has been saved.",
         "%s already exists.\nDo you want to replace it?", "Warning"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Locale);
        Form.reset();
        // Each locale gets its own translations and a fresh window for the length of one
        // iteration.
        TTranslations Translations{QLocale(QString::fromLatin1(C.Locale))};
        Form = std::make_unique<TMorvellan_Frm1>();
        // Removing A001.gif first makes the first save ask nothing, while the second save finds
        // the file. That gives three boxes: saved, the replace question (answered IDYES from
        // BoxAnswers), then saved again.
        fs::remove(Path("A001.gif"));
        Open(Path("A001.bmp"));
        Boxes.clear();
        Save(Path("A001.gif"));
        BoxAnswers.push_back(IDYES);
        Save(Path("A001.gif"));
        ASSERT_EQ(Boxes.size(), 3u);
        EXPECT_EQ(Boxes[0].Text, C.Saved);
        EXPECT_EQ(Boxes[0].Caption, C.Warning);
        // The question carries the full path of the output file in place of %s.
        EXPECT_EQ(Boxes[1].Text, Format(C.Replace, Path("A001.gif").c_str()));
        EXPECT_EQ(Boxes[1].Caption, C.Warning);
        EXPECT_EQ(Boxes[2].Text, C.Saved);
    }
}

// Qt's own texts come from Qt's catalogue for the language (Debian: qt6-translations-l10n).
TEST_F(LanguageTest, QtsOwnButtonsAndMenusFollowTheLanguage) {
    const QString Catalogue =
        QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_zh_CN.qm";
    if (!QFile::exists(Catalogue))
        GTEST_SKIP() << Catalogue.toStdString() << " is missing (qt6-translations-l10n)";
    auto Texts = [this](const QLocale& Locale) {
        TTranslations Translations(Locale);
        // Loading Qt's texts must succeed for Chinese. The C locale is exempt, since it has no
        // catalogue to load.
        EXPECT_TRUE(Translations.HasQtTexts() || Locale.language() == QLocale::C);
        QMessageBox Box;
        Box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        std::vector<std::string> T = {Box.button(QMessageBox::Yes)->text().toStdString(),
                                      Box.button(QMessageBox::No)->text().toStdString()};
        // The standard context menu belongs to the caller, so the unique_ptr deletes it.
        std::unique_ptr<QMenu> Menu(Form->Edit1->createStandardContextMenu());
        for (QAction* A : Menu->actions())
            if (!A->isSeparator()) T.push_back(A->text().toStdString());
        return T;
    };
    const std::vector<std::string> C = Texts(QLocale::c());
    const std::vector<std::string> Zh = Texts(QLocale(QLocale::Chinese, QLocale::China));
    ASSERT_EQ(C.size(), Zh.size());
    // The lists are compared by position. Four entries means the two buttons plus at least two
    // menu actions.
    ASSERT_GE(C.size(), 4u);
    EXPECT_EQ(C[0], "&Yes");
    EXPECT_EQ(C[1], "&No");
    for (size_t i = 0; i < C.size(); ++i) {
        // Every text translated: different, and with Chinese characters in it.
        EXPECT_NE(Zh[i], C[i]);
        // Any byte with the high bit set belongs to a multibyte UTF-8 character, so a purely ASCII
        // text fails here. The & works whether char is signed or not.
        EXPECT_TRUE(std::any_of(Zh[i].begin(), Zh[i].end(), [](char Ch) { return Ch & 0x80; }))
            << Zh[i];
    }
}

// The language of the user's environment ($LANG and the like), as the program picks it at
// start. Run by the build's tests once per environment, which sets MORVELLAN_EXPECT_TEXTS.
TEST_F(LanguageTest, TheSystemLocaleChoosesTheTexts) {
    const char* Expect = std::getenv("MORVELLAN_EXPECT_TEXTS");
    if (!Expect) GTEST_SKIP() << "MORVELLAN_EXPECT_TEXTS is not set";
    if (!HaveEnglish()) GTEST_SKIP() << "built without Qt's Linguist tools: no English texts";
    // The value "en" expects the English texts; any other value set expects the Chinese ones.
    ExpectTexts(Shown(QLocale::system()), std::string(Expect) == "en" ? English : Chinese);
}

} // namespace
} // namespace mv::testing
