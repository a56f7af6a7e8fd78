// The window as laid out: components, their nesting, places, captions and settings.
#include "tests/app/WindowTestUtil.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace mv::testing {
namespace {

// Each row gives a widget's object name, a class it must inherit (subclasses pass), its parent,
// its exact geometry and, unless null, its caption.
TEST_F(WindowTest, EveryComponentHasItsClassParentPlaceAndCaption) {
    struct TRow {
        QWidget* Widget;
        const char* Name;
        const char* Class;
        QWidget* Parent;
        QRect Bounds;
        const char* Caption;
    };
    TMorvellan_Frm1& F = *Form;
    const TRow Rows[] = {
        {F.Button1, "Button1", "QPushButton", &F, {93, 496, 107, 33}, "打开文件(&O)"},
        {F.Button2, "Button2", "QPushButton", &F, {205, 496, 107, 33}, "另存为(&S)"},
        {F.Panel1, "Panel1", "mv::TPanel", &F, {16, 16, 429, 457}, nullptr},
        {F.Image1, "Image1", "mv::TImage", F.Panel1, {9, 9, 413, 400}, nullptr},
        {F.Label1, "Label1", "QLabel", F.Panel1, {49, 426, 63, 14}, "印章编号:"},
        {F.Button3, "Button3", "QPushButton", &F, {317, 496, 107, 33}, "关闭(&E)"},
        {F.Edit1, "Edit1", "mv::TEdit", F.Panel1, {120, 423, 105, 22}, ""},
        {F.Bevel1, "Bevel1", "mv::TBevel", F.Panel1, {3, 414, 424, 5}, nullptr},
        {F.CheckBox1, "CheckBox1", "QCheckBox", F.Panel1, {288, 426, 105, 17}, "自动调整大小"},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        ASSERT_NE(R.Widget, nullptr);
        EXPECT_EQ(R.Widget->objectName().toStdString(), R.Name);
        EXPECT_TRUE(R.Widget->inherits(R.Class));
        EXPECT_EQ(R.Widget->parentWidget(), R.Parent);
        EXPECT_EQ(R.Widget->geometry(), R.Bounds);
        if (!R.Caption) continue;
        QString Text;
        // The caption is read through whichever text-bearing type the widget casts to. An '&'
        // before a letter stays in the text, as Qt uses it to mark the keyboard mnemonic.
        if (auto* B = qobject_cast<QAbstractButton*>(R.Widget)) Text = B->text();
        if (auto* L = qobject_cast<QLabel*>(R.Widget)) Text = L->text();
        if (auto* E = qobject_cast<QLineEdit*>(R.Widget)) Text = E->text();
        EXPECT_EQ(Text.toStdString(), R.Caption);
    }
    EXPECT_EQ(F.objectName().toStdString(), "Morvellan_Frm1");
    EXPECT_EQ(F.windowTitle().toStdString(), "印章图像处理工具");
    EXPECT_TRUE(F.Image1->Stretch());
    EXPECT_EQ(F.Panel1->BevelInner(), bvLowered);
    EXPECT_EQ(F.Panel1->BorderWidth(), 1);
    EXPECT_EQ(F.SavePictureDialog1->Filter, "All (*.gif)|*.gif");
    // The save dialog offers GIF only, while the open dialog has no filter of its own.
    EXPECT_EQ(F.OpenPictureDialog1->Filter, "");
}

TEST_F(WindowTest, SettingsOfTheFieldsAndTheWindow) {
    TMorvellan_Frm1& F = *Form;
    // 13 characters at most, and the input method is off for the field.
    EXPECT_EQ(F.Edit1->MaxLength(), 13);
    EXPECT_FALSE(F.Edit1->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(F.CheckBox1->isChecked());
    // No maximize box; minimize and close are there.
    EXPECT_FALSE(F.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(F.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(F.windowFlags() & Qt::WindowCloseButtonHint);
    // Keyboard order: the two buttons, the field, the box, the close button.
    std::vector<QWidget*> Order;
    QWidget* W = F.Button1;
    // Walks the focus chain from Button1, passing over widgets that cannot take focus, and records
    // the first five that can.
    for (int i = 0; i < 5; ++i, W = W->nextInFocusChain()) {
        while (W->focusPolicy() == Qt::NoFocus) W = W->nextInFocusChain();
        Order.push_back(W);
    }
    EXPECT_EQ(Order,
              (std::vector<QWidget*>{F.Button1, F.Button2, F.Edit1, F.CheckBox1, F.Button3}));
}

// "去除背景" sits below the buttons, unticked, last in the keyboard order; its preview lies over
// Image1's place, hidden. Nothing of the layout above moves for it.
TEST_F(WindowTest, TheRemoveBackgroundBoxSitsBelowTheButtons) {
    TMorvellan_Frm1& F = *Form;
    EXPECT_EQ(F.CheckBox2->parentWidget(), &F);
    // Its top lies at or below Button1's bottom and its bottom inside the window, so nothing above
    // it has to move.
    EXPECT_EQ(F.CheckBox2->geometry(), QRect(93, 541, 219, 17));
    EXPECT_GE(F.CheckBox2->y(), F.Button1->geometry().bottom());
    EXPECT_LE(F.CheckBox2->geometry().bottom(), F.height());
    EXPECT_EQ(F.CheckBox2->text().toStdString(), "去除背景");
    EXPECT_FALSE(F.CheckBox2->isChecked());
    // The box is Button3's direct successor in the chain, which puts it after the close button.
    EXPECT_EQ(F.Button3->nextInFocusChain(), F.CheckBox2);
    EXPECT_EQ(F.Image2->parentWidget(), F.Panel1);
    // Image2 shares Image1's rectangle and is hidden with respect to the window even before any
    // show.
    EXPECT_EQ(F.Image2->geometry(), F.Image1->geometry());
    EXPECT_TRUE(F.Image2->Stretch());
    EXPECT_FALSE(F.Image2->isVisibleTo(&F));
}

TEST_F(WindowTest, FontsAreSongTypefaceFallingBackToAnInstalledChineseFace) {
    TMorvellan_Frm1& F = *Form;
    EXPECT_EQ(F.font().family().toStdString(), "宋体");
    EXPECT_EQ(F.font().pixelSize(), 13);
    EXPECT_EQ(F.Label1->font().pixelSize(), 14);
    EXPECT_EQ(F.Edit1->font().pixelSize(), 14);
    EXPECT_EQ(F.Button1->font().family().toStdString(), "宋体");
    // Qt may substitute the requested family. The face actually used only has to be one of the
    // installed Simplified Chinese families, and the check is skipped when there are none.
    const QStringList Chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    if (Chinese.isEmpty()) GTEST_SKIP() << "no Chinese face installed";
    QString Used = QFontInfo(F.Edit1->font()).family();
    EXPECT_TRUE(Chinese.contains(Used)) << Used.toStdString();
}

TEST_F(WindowTest, OpensCenteredAndTheCloseCommandClosesIt) {
    Form->show();
    // Events are processed so that the placement after show is in effect before the frame is
    // measured.
    QApplication::processEvents();
    QRect Screen = Form->screen()->availableGeometry();
    // The centers may differ by one pixel from integer rounding of the two rectangles.
    EXPECT_LE(std::abs(Form->frameGeometry().center().x() - Screen.center().x()), 1);
    EXPECT_LE(std::abs(Form->frameGeometry().center().y() - Screen.center().y()), 1);
    Form->Button3->click();
    EXPECT_FALSE(Form->isVisible());
}

TEST_F(WindowTest, TheFieldLimitsTypingOnlyToThirteenCharacters) {
    TEdit& E = *Form->Edit1;
    // Seventeen keystrokes, of which only the first 13 are taken.
    for (char C : std::string("ABCDEFGHIJKLMNOPQ")) E.insert(QString(QChar(C)));
    EXPECT_EQ(E.text().toStdString(), "ABCDEFGHIJKLM");
    // A name the program puts there stays whole, and typing can shorten it but not grow it.
    Form->SetEditText("seal_2024_0001_final.jpg");
    EXPECT_EQ(Form->EditText(), "seal_2024_0001_final.jpg");
    // The cursor goes to the end of the 24-character name before typing.
    E.end(false);
    E.insert("x");
    // Over the limit, an insert is refused, while a backspace still removes the last character.
    EXPECT_EQ(Form->EditText(), "seal_2024_0001_final.jpg");
    E.backspace();
    EXPECT_EQ(Form->EditText(), "seal_2024_0001_final.jp");
}

} // namespace
} // namespace mv::testing
