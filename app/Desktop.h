// What fits the window into a Linux desktop beside its own behaviour: the user's language (the
// window's English texts, Qt's texts), the about box on F1, picture files dropped on the window,
// and the program's icon and desktop-entry name.
#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>

class QLocale;
class QTranslator;
class QWidget;

namespace mv {

// The name of the desktop entry, the icon and the AppStream component.
inline constexpr const char* DesktopId = "org.morvellan.Morvellan";

// The translation context of the window's texts (the stored layout's class name).
inline constexpr const char* WindowContext = "TMorvellan_Frm1";

// The program's title and the texts of the about box.
namespace desktoptext {
inline constexpr const char* About = QT_TRANSLATE_NOOP("TMorvellan_Frm1", "关于");
inline constexpr const char* Title = QT_TRANSLATE_NOOP("TMorvellan_Frm1", "印章图像处理工具");
inline constexpr const char* Version = QT_TRANSLATE_NOOP("TMorvellan_Frm1", "版本 %1");
inline constexpr const char* Purpose = QT_TRANSLATE_NOOP(
    "TMorvellan_Frm1", "把印章的图片（位图、JPEG、图标、图元文件或 GIF）转换为 GIF 文件：打开图片，"
                       "以印章编号命名，另存为 .gif。");
inline constexpr const char* Batch =
    QT_TRANSLATE_NOOP("TMorvellan_Frm1", "成批转换请用命令行程序 morvellan-cli。");
} // namespace desktoptext

// Whether a user of Locale sees the window's own Chinese texts: a Chinese locale, or the C
// locale (no language chosen). Every other language gets the English texts. The first of the
// locale's interface languages decides (for the system locale: $LANGUAGE, else $LC_ALL,
// $LC_MESSAGES, $LANG).
bool UsesChineseTexts(const QLocale& Locale);

// The translations of a user of Locale, installed into the application while the object
// lives: the window's English texts unless UsesChineseTexts, and Qt's own texts (buttons of
// message boxes, the file dialog, the edit field's menu) from Qt's catalogue when one exists
// for the language.
class TTranslations {
public:
    explicit TTranslations(const QLocale& Locale);
    ~TTranslations();
    TTranslations(const TTranslations&) = delete;
    TTranslations& operator=(const TTranslations&) = delete;

    bool HasWindowTexts() const { return FWindow != nullptr; }
    bool HasQtTexts() const { return FQt != nullptr; }

private:
    std::unique_ptr<QTranslator> FWindow;
    std::unique_ptr<QTranslator> FQt;
};

// A text of the window (one marked with QT_TRANSLATE_NOOP in its context) in the installed
// language, as UTF-8.
std::string WindowText(const char* Source);

// The about box's text: what the program is, its version, what it does.
std::string AboutText();
// Shows the about box (a message box with the about caption).
void ShowAbout();

// Makes Window take picture files dropped on it, on any of its parts, the seal-number field
// included (text dropped there is still typed in). The first local file of a drop is handed to
// Open after the drop has finished, so that a message box Open shows does not hold up the
// program the file came from. F1 anywhere in the window shows the about box. Exceptions that
// escape Open are shown as those of the window's commands are.
void InstallDesktopHooks(QWidget* Window, std::function<void(const std::string&)> Open);

// The application's icon (our seal, in every size) and its desktop-entry name, which window
// managers use to find the entry and its icon.
void SetApplicationIdentity();

} // namespace mv
