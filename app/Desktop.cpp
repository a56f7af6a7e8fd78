// The window on a Linux desktop: languages, about box, dropped files, icon.
#include "app/Desktop.h"

#include "platform/ui/Forms.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMimeData>
#include <QTranslator>
#include <QUrl>
#include <QWidget>

#ifndef MORVELLAN_VERSION
#error "MORVELLAN_VERSION is set by the build"
#endif

namespace mv {

namespace {

std::string ToUtf8(const QString& S) {
    const QByteArray B = S.toUtf8();
    return std::string(B.constData(), static_cast<size_t>(B.size()));
}

QString Tr(const char* Source) {
    return QCoreApplication::translate(WindowContext, Source);
}

// The first local file of a drag, or an empty string when it carries none (text, web links).
QString DroppedFile(const QMimeData* Data) {
    if (!Data || !Data->hasUrls()) return {};
    for (const QUrl& Url : Data->urls())
        if (Url.isLocalFile() && !Url.toLocalFile().isEmpty()) return Url.toLocalFile();
    return {};
}

void Guarded(const std::function<void()>& Step) {
    if (Application)
        Application->Guard(Step);
    else
        Step();
}

// Watches the window and its seal-number field: file drops and F1.
class TDesktopHooks : public QObject {
public:
    TDesktopHooks(QWidget* Window, std::function<void(const std::string&)> Open)
        : QObject(Window), FWindow(Window), FOpen(std::move(Open)) {}

    bool eventFilter(QObject* Watched, QEvent* Event) override {
        switch (Event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* Drag = static_cast<QDragMoveEvent*>(Event);
            if (DroppedFile(Drag->mimeData()).isEmpty()) break; // text for the field
            Drag->setDropAction(Qt::CopyAction);
            Drag->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* Drop = static_cast<QDropEvent*>(Event);
            const QString File = DroppedFile(Drop->mimeData());
            if (File.isEmpty()) break;
            Drop->setDropAction(Qt::CopyAction);
            Drop->accept();
            // Opened once the drop is over: the program the file came from waits for it. (A
            // window closed meanwhile takes these hooks and the queued step with it.)
            const std::string Name = ToUtf8(File);
            QMetaObject::invokeMethod(
                this, [this, Name] { Guarded([&] { FOpen(Name); }); }, Qt::QueuedConnection);
            return true;
        }
        case QEvent::KeyPress: {
            // Keys the focused control leaves alone come up to the window.
            auto* Key = static_cast<QKeyEvent*>(Event);
            if (Watched != FWindow || Key->key() != Qt::Key_F1 ||
                Key->modifiers() != Qt::NoModifier)
                break;
            Key->accept();
            Guarded([] { ShowAbout(); });
            return true;
        }
        default:
            break;
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    QWidget* FWindow;
    std::function<void(const std::string&)> FOpen;
};

} // namespace

bool UsesChineseTexts(const QLocale& Locale) {
    const QStringList Languages = Locale.uiLanguages();
    const QLocale First = Languages.isEmpty() ? Locale : QLocale(Languages.front());
    return First.language() == QLocale::Chinese || First.language() == QLocale::C;
}

TTranslations::TTranslations(const QLocale& Locale) {
    if (!UsesChineseTexts(Locale)) {
        auto T = std::make_unique<QTranslator>();
        if (T->load(QStringLiteral(":/i18n/morvellan_en.qm")) &&
            QCoreApplication::installTranslator(T.get()))
            FWindow = std::move(T);
    }
    auto Qt = std::make_unique<QTranslator>();
    if (Qt->load(Locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(Qt.get()))
        FQt = std::move(Qt);
}

TTranslations::~TTranslations() {
    if (FQt) QCoreApplication::removeTranslator(FQt.get());
    if (FWindow) QCoreApplication::removeTranslator(FWindow.get());
}

std::string WindowText(const char* Source) {
    return ToUtf8(Tr(Source));
}

std::string AboutText() {
    return ToUtf8(Tr(desktoptext::Title) + QStringLiteral(" (Morvellan)\n") +
                  Tr(desktoptext::Version).arg(QStringLiteral(MORVELLAN_VERSION)) +
                  QStringLiteral("\n\n") + Tr(desktoptext::Purpose) + QStringLiteral("\n\n") +
                  Tr(desktoptext::Batch));
}

void ShowAbout() {
    MessageBox(AboutText(), WindowText(desktoptext::About), MB_OK | MB_ICONASTERISK);
}

void InstallDesktopHooks(QWidget* Window, std::function<void(const std::string&)> Open) {
    auto* Hooks = new TDesktopHooks(Window, std::move(Open));
    Window->setAcceptDrops(true);
    Window->installEventFilter(Hooks);
    // Parts that take drops themselves (the edit field takes text) would keep files from the
    // window; they see the hooks first.
    for (QWidget* Part : Window->findChildren<QWidget*>())
        if (Part->acceptDrops()) Part->installEventFilter(Hooks);
}

void SetApplicationIdentity() {
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopId));
    QIcon Icon;
    for (int Size : {16, 22, 24, 32, 48, 64, 128, 256})
        Icon.addFile(QStringLiteral(":/icons/morvellan-%1.png").arg(Size), QSize(Size, Size));
    QApplication::setWindowIcon(Icon);
}

} // namespace mv
