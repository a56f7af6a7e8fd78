// The converter window, its three commands, and the program's command line.
#include "app/Morvellan_Unit1.h"

#include "app/CleanPreview.h"
#include "app/Desktop.h"
#include "convert/PictureFiles.h"
#include "platform/core/SysUtils.h"
#include "platform/ui/Forms.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>

#include <cstdio>

namespace mv {

TMorvellan_Frm1* Morvellan_Frm1 = nullptr;

namespace {

constexpr const char* ProgramName = "morvellan";
constexpr const char* UsageLine = "Usage: morvellan [--help | --version | [--] PICTURE]\n";
// What --help prints after the usage line.
constexpr const char* HelpText =
    "The seal converter window: open a picture of a seal, preview it, and save it as a GIF\n"
    "named after its seal number. PICTURE, when given, is opened at start as the open command\n"
    "opens it (bmp, jpg, jpeg, gif, ico, emf, wmf).\n"
    "\n"
    "  --help       print this help and exit\n"
    "  --version    print the version and exit\n"
    "  --           end of options (for a picture whose name begins with '-')\n"
    "\n"
    "morvellan-cli converts pictures without the window.\n";

QString FromUtf8(const std::string& S) {
    return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

// The window's typeface at a character height of Pixels pixels. The face is rarely installed
// on Linux; the application makes its name fall back to an installed Chinese face.
QFont SongFont(int Pixels) {
    QFont F(QStringLiteral("宋体"));
    F.setPixelSize(Pixels);
    F.setStyleHint(QFont::Serif);
    return F;
}

} // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& Args) {
    TCommandLine Line;
    bool OptionsEnded = false;
    for (const std::string& A : Args) {
        if (!OptionsEnded && !A.empty() && A[0] == '-') {
            if (A == "--") {
                OptionsEnded = true;
                continue;
            }
            if (A == "--help" || A == "--version")
                return {A == "--help" ? TCommandLine::caHelp : TCommandLine::caVersion, "", ""};
            return {TCommandLine::caUsageError, "", "unknown option '" + A + "'"};
        }
        if (!Line.Picture.empty())
            return {TCommandLine::caUsageError, "",
                    "one picture at a time ('" + A + "' is a second one)"};
        if (A.empty()) return {TCommandLine::caUsageError, "", "an empty picture name"};
        Line.Picture = A;
    }
    return Line;
}

int AnswerCommandLine(const TCommandLine& Line) {
    switch (Line.Action) {
    case TCommandLine::caHelp:
        std::fputs(UsageLine, stdout);
        std::fputs(HelpText, stdout);
        return 0;
    case TCommandLine::caVersion:
        std::printf("%s %s\n", ProgramName, MORVELLAN_VERSION);
        return 0;
    case TCommandLine::caUsageError:
        std::fprintf(stderr, "%s: %s\n%s", ProgramName, Line.Error.c_str(), UsageLine);
        return 2;
    case TCommandLine::caOpenWindow:
        break;
    }
    return 0;
}

TMorvellan_Frm1::TMorvellan_Frm1(QWidget* Parent) : QWidget(Parent) {
    setupUi(this);
    // The system menu, minimize and close; no maximize box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(SongFont(13));
    Label1->setFont(SongFont(14));
    Edit1->setFont(SongFont(14));
    // Seal numbers are typed in plain characters: no input method while the field has focus.
    Edit1->setAttribute(Qt::WA_InputMethodEnabled, false);
    Edit1->setInputMethodHints(Qt::ImhPreferLatin | Qt::ImhNoPredictiveText);
    Label1->setBuddy(Edit1);

    OpenPictureDialog1 = std::make_unique<TOpenPictureDialog>(this);
    SavePictureDialog1 = std::make_unique<TSavePictureDialog>(this);
    SavePictureDialog1->Filter = frmtext::SaveFilter;

    auto Command = [this](void (TMorvellan_Frm1::*Method)(TObject*)) {
        return [this, Method] { RunCommand([this, Method] { (this->*Method)(nullptr); }); };
    };
    connect(Button1, &QPushButton::clicked, this, Command(&TMorvellan_Frm1::Button1Click));
    connect(Button2, &QPushButton::clicked, this, Command(&TMorvellan_Frm1::Button2Click));
    connect(Button3, &QPushButton::clicked, this, Command(&TMorvellan_Frm1::Button3Click));
    FCleanJobs = std::make_unique<TCleanJobs>();
    connect(CheckBox2, &QCheckBox::toggled, this, Command(&TMorvellan_Frm1::CheckBox2Click));
    // The cleaned preview follows the size rule the save will use.
    connect(CheckBox1, &QCheckBox::toggled, this, [this] {
        if (CheckBox2->isChecked()) RunCommand([this] { StartClean(); });
    });
    // A picture file dropped on the window opens as the open command opens its choice.
    InstallDesktopHooks(this, [this](const std::string& File) { OpenFile(File); });
}

TMorvellan_Frm1::~TMorvellan_Frm1() {
    if (Morvellan_Frm1 == this) Morvellan_Frm1 = nullptr;
}

void TMorvellan_Frm1::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    if (FCentered) return;
    FCentered = true;
    // Centered on the screen, whatever the stored position.
    QScreen* S = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!S) return;
    QRect Frame = frameGeometry();
    Frame.moveCenter(S->availableGeometry().center());
    move(Frame.topLeft());
}

std::string TMorvellan_Frm1::EditText() const {
    QByteArray B = Edit1->text().toUtf8();
    return std::string(B.constData(), static_cast<size_t>(B.size()));
}

void TMorvellan_Frm1::SetEditText(const std::string& Text) {
    Edit1->SetText(FromUtf8(Text));
}

void TMorvellan_Frm1::Button1Click(TObject*) {
    if (!OpenPictureDialog1->Execute()) return;
    OpenFile(OpenPictureDialog1->FileName);
}

void TMorvellan_Frm1::OpenFile(const std::string& FileName) {
    // The field takes the new name only once the picture has opened: a picture that fails
    // keeps the old name beside the old picture, so a save cannot file one under the other.
    std::vector<std::string> Warnings;
    OpenPicture(
        Image1->Picture(), FileName, [&](const std::string& W) { Warnings.push_back(W); }, true);
    SetEditText(ExtractFileName(FileName));
    Image1->Update();
    ++FPicture;
    if (CheckBox2->isChecked()) {
        Image2->hide();
        StartClean();
    }
    if (Warnings.empty()) return;
    std::string Text;
    for (const std::string& W : Warnings) Text += (Text.empty() ? "" : "\n") + W;
    MessageBox(Format(WindowText(frmtext::Damaged).c_str(), ExtractFileName(FileName).c_str(),
                      Text.c_str()),
               WindowText(frmtext::Warning), MB_OK | MB_ICONEXCLAMATION);
}

void TMorvellan_Frm1::OpenAtStart(const std::string& FileName) {
    QMetaObject::invokeMethod(
        this, [this, FileName] { RunCommand([this, &FileName] { OpenFile(FileName); }); },
        Qt::QueuedConnection);
}

void TMorvellan_Frm1::RunCommand(const std::function<void()>& Command) {
    if (Application)
        Application->Guard(Command);
    else
        Command();
}

void TMorvellan_Frm1::Button2Click(TObject*) {
    const std::string Text = EditText();
    if (Trim(Text).empty()) return;
    TGraphic* Graphic = Image1->Picture().Graphic();
    if (!Graphic || Graphic->Empty()) {
        MessageBox(WindowText(frmtext::NoPicture), WindowText(frmtext::Warning),
                   MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // The seal number stays whole: "No.2024.15" proposes "No.2024.15.gif".
    SavePictureDialog1->FileName = SealFileName(Text);
    if (!SavePictureDialog1->Execute()) return;
    // Whatever the user chose or typed, the file is a ".gif".
    const std::string OutName = ChangeFileExt(SavePictureDialog1->FileName, ".gif");
    if (FileExists(OutName) &&
        MessageBox(Format(WindowText(frmtext::ReplaceFile).c_str(), OutName.c_str()),
                   WindowText(frmtext::Warning), MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
        return;
    if (CheckBox2->isChecked()) {
        SaveClean(OutName);
        return;
    }

    // Large pictures become a 640-pixel-wide 8-bit bitmap, which the preview shows at once.
    TSaveOptions Options;
    Options.AutoResize = CheckBox1->isChecked();
    TSaveEvents Events;
    Events.OnScaled = [this] {
        ++FPicture;
        Image1->Update();
    };
    SaveAsGIF(Image1->Picture(), OutName, Options, Events);
    MessageBox(WindowText(frmtext::Saved), WindowText(frmtext::Warning),
               MB_OK | MB_ICONEXCLAMATION);
}

void TMorvellan_Frm1::Button3Click(TObject*) {
    close();
}

void TMorvellan_Frm1::CheckBox2Click(TObject*) {
    if (CheckBox2->isChecked()) {
        StartClean();
        return;
    }
    FCleanJobs->Drop();
    FCleaned.reset();
    unsetCursor();
    Image2->hide();
}

bool TMorvellan_Frm1::CleanPending() const {
    return FCleanJobs->Pending();
}

void TMorvellan_Frm1::FinishClean() {
    FCleanJobs->Finish();
}

void TMorvellan_Frm1::StartClean() {
    TGraphic* Graphic = Image1->Picture().Graphic();
    if (!Graphic || Graphic->Empty()) {
        // Nothing to clean yet: the box stays ticked for the picture to come.
        FCleanJobs->Drop();
        return;
    }
    TCleanSaveOptions Options;
    Options.AutoResize = CheckBox1->isChecked();
    FPendingPicture = FPicture;
    FPendingResize = Options.AutoResize;
    try {
        FCleanJobs->Start(Graphic, CleanOptionsFor(Options),
                          [this](std::shared_ptr<const TCleanResult> Result,
                                 std::exception_ptr Error) { CleanDone(Result, Error); });
    } catch (...) {
        UntickClean();
        throw;
    }
    setCursor(Qt::BusyCursor);
}

void TMorvellan_Frm1::UntickClean() {
    FCleanJobs->Drop();
    FCleaned.reset();
    unsetCursor();
    Image2->hide();
    const QSignalBlocker Quiet(CheckBox2);
    CheckBox2->setChecked(false);
}

void TMorvellan_Frm1::CleanDone(std::shared_ptr<const TCleanResult> Result,
                                std::exception_ptr Error) {
    unsetCursor();
    if (!Error) {
        FCleaned = std::move(Result);
        FCleanedPicture = FPendingPicture;
        FCleanedResize = FPendingResize;
        ShowCleanPreview(*Image2, *FCleaned);
        Image2->show();
        return;
    }
    // A picture the clean-up cannot take goes back to the plain preview, and says why.
    UntickClean();
    RunCommand([&] {
        try {
            std::rethrow_exception(Error);
        } catch (const ENoSealInk&) {
            MessageBox(WindowText(frmtext::NoInk), WindowText(frmtext::Warning),
                       MB_OK | MB_ICONEXCLAMATION);
        }
    });
}

void TMorvellan_Frm1::SaveClean(const std::string& OutName) {
    TCleanSaveOptions Options;
    Options.AutoResize = CheckBox1->isChecked();
    auto Current = [&] {
        return FCleaned && FCleanedPicture == FPicture && FCleanedResize == Options.AutoResize;
    };
    if (!Current()) {
        if (!FCleanJobs->Pending() || FPendingPicture != FPicture ||
            FPendingResize != Options.AutoResize)
            StartClean();
        FCleanJobs->Finish();
        // No ink: said, the box unticked, nothing written.
        if (!Current()) return;
    }
    SaveCleanResult(*FCleaned, OutName, Options);
    MessageBox(WindowText(frmtext::Saved), WindowText(frmtext::Warning),
               MB_OK | MB_ICONEXCLAMATION);
}

} // namespace mv
