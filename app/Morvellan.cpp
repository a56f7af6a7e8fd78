// The converter's entry: the application object, the window, the event loop.
// Usage: morvellan [--help | --version | [--] PICTURE]
#include "app/Desktop.h"
#include "app/Morvellan_Unit1.h"
#include "gif/GIFImage.h"
#include "platform/core/Threads.h"
#include "platform/ui/Forms.h"

#include <QLocale>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The line is read before any window exists, so --help and a refused line need no display.
    const mv::TCommandLine Line =
        mv::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (Line.Action != mv::TCommandLine::caOpenWindow) return mv::AnswerCommandLine(Line);

    // The toolkit sees the program's name only: a picture's name is never taken for one of its
    // options.
    int ToolkitArgc = 1;
    mv::TApplication App(ToolkitArgc, argv);
    // The user's language for the window's texts and Qt's, before any text is made.
    mv::TTranslations Translations(QLocale::system());
    mv::SetApplicationIdentity();
    App.Title = mv::WindowText(mv::desktoptext::Title);
    App.Initialize();
    // Stopping an animation waits for its painter, which may be handing a step over.
    mv::GIFCheckSynchronize = [] { return mv::CheckSynchronize(); };
    App.CreateForm(mv::Morvellan_Frm1);
    if (!Line.Picture.empty()) mv::Morvellan_Frm1->OpenAtStart(Line.Picture);
    return App.Run();
}
