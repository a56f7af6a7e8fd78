// The converter window: open a picture, preview it, save it as a GIF named after the seal.
#pragma once

#include "convert/SaveGIF.h"
#include "platform/core/Classes.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ExtCtrls.h"
#include "ui_Morvellan_Unit1.h"

#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mv {

class TCleanJobs;
struct TCleanResult;

// Texts of the window and its commands (in English through WindowText for other languages).
namespace frmtext {
inline constexpr const char* Warning = QT_TRANSLATE_NOOP("TMorvellan_Frm1", "警告");
inline constexpr const char* Saved = QT_TRANSLATE_NOOP("TMorvellan_Frm1", "已成功将印章图像保存！");
inline constexpr const char* NoPicture = QT_TRANSLATE_NOOP("TMorvellan_Frm1", "请先打开印章图像。");
inline constexpr const char* ReplaceFile =
    QT_TRANSLATE_NOOP("TMorvellan_Frm1", "%s 已存在。\n要替换它吗？");
// A picture that opened with warnings about damaged data: its file name, then the warnings.
inline constexpr const char* Damaged =
    QT_TRANSLATE_NOOP("TMorvellan_Frm1", "%s 可能已损坏，显示的图像可能不完整：\n%s");
inline constexpr const char* NoInk =
    QT_TRANSLATE_NOOP("TMorvellan_Frm1", "图像中找不到印章的印迹，无法去除背景。");
inline constexpr const char* SaveFilter = "All (*.gif)|*.gif";
} // namespace frmtext

// The program's command line: morvellan [--help | --version | [--] PICTURE].
struct TCommandLine {
    enum TAction { caOpenWindow, caHelp, caVersion, caUsageError };
    TAction Action = caOpenWindow;
    std::string Picture; // opened at start when not empty
    std::string Error;   // what is wrong with the line (caUsageError)
};
// Reads the arguments that follow the program's name. "--" ends the options; any other argument
// that begins with '-' is refused, and so is a second picture.
TCommandLine ParseCommandLine(const std::vector<std::string>& Args);
// Prints what --help, --version or a refused line ask for (the help and the version on standard
// output, the error and the usage line on standard error) and answers the exit status: 0, or 2
// for a refused line.
int AnswerCommandLine(const TCommandLine& Line);

// The window. Its widgets (Button1, Button2, Panel1, Image1, Label1, Button3, Edit1, Bevel1,
// CheckBox1, and below the buttons CheckBox2 "去除背景" with its preview Image2 over Image1) come
// from the stored layout; the two dialogs are made here.
class TMorvellan_Frm1 : public QWidget, public Ui::TMorvellan_Frm1 {
    Q_OBJECT

public:
    explicit TMorvellan_Frm1(QWidget* Parent = nullptr);
    ~TMorvellan_Frm1() override;

    std::unique_ptr<TOpenPictureDialog> OpenPictureDialog1;
    std::unique_ptr<TSavePictureDialog> SavePictureDialog1;

    // Open: choose a picture, show it, put its file name into the seal-number field.
    void Button1Click(TObject* Sender);
    // What the open command does with the file chosen. A file of no picture (0 bytes, or an
    // empty picture) fails; a picture with damaged data is shown, and the warnings of its
    // reader follow in a message box.
    void OpenFile(const std::string& FileName);
    // Opens FileName as the open command does once the event loop runs, with the window up:
    // the same field rule, and a picture that fails is shown in the same message box.
    void OpenAtStart(const std::string& FileName);
    // Save as GIF: name from the seal-number field, optional scaling, conversion, writing.
    void Button2Click(TObject* Sender);
    // Close the window (and so the program).
    void Button3Click(TObject* Sender);
    // "去除背景" ticked: the preview shows the seal cleaned (made beside the event loop) over a
    // checkerboard, and the save writes the cleaned GIF; unticked: the plain preview and save.
    void CheckBox2Click(TObject* Sender);
    // Whether the cleaned preview is still being made; FinishClean waits for it and shows it.
    bool CleanPending() const;
    void FinishClean();

    // The seal-number field's text (UTF-8).
    std::string EditText() const;
    void SetEditText(const std::string& Text);

protected:
    void showEvent(QShowEvent* Event) override;

private:
    // Runs a command as a click does: an exception that escapes it is shown in a message box.
    void RunCommand(const std::function<void()>& Command);
    // The clean-up of the picture shown, for the preview and the save.
    void StartClean();
    void CleanDone(std::shared_ptr<const TCleanResult> Result, std::exception_ptr Error);
    void SaveClean(const std::string& OutName);
    void UntickClean();
    bool FCentered = false;
    std::unique_ptr<TCleanJobs> FCleanJobs;
    // Counts the pictures the preview has held (a new one, or one scaled by the save).
    uint64_t FPicture = 0;
    // The cleaned picture shown, for which picture and size rule; and the one being made.
    std::shared_ptr<const TCleanResult> FCleaned;
    uint64_t FCleanedPicture = 0, FPendingPicture = 0;
    bool FCleanedResize = false, FPendingResize = false;
};

// The one window of the program (made by the application's CreateForm).
extern TMorvellan_Frm1* Morvellan_Frm1;

} // namespace mv
