// The program's command line: --help and --version, refused options, and the picture named on
// it, which opens at start as the open command opens a picture.
#include "tests/app/WindowTestUtil.h"
#include "tests/support/Process.h"

#include <QCoreApplication>

extern char** environ;

namespace mv::testing {
namespace {

TEST(CommandLine, ParsesHelpVersionPicturesAndRefusesTheRest) {
    using A = TCommandLine::TAction;
    struct TCase {
        std::vector<std::string> Args;
        A Action;
        std::string Picture; // or the start of the error
    };
    const TCase Cases[] = {
        {{}, A::caOpenWindow, ""},
        {{"seal.jpg"}, A::caOpenWindow, "seal.jpg"},
        {{"--help"}, A::caHelp, ""},
        {{"--version"}, A::caVersion, ""},
        {{"seal.jpg", "--help"}, A::caHelp, ""},
        {{"--version", "--bogus"}, A::caVersion, ""},
        // Options end at "--": what follows is a picture, whatever its name.
        {{"--", "-odd.jpg"}, A::caOpenWindow, "-odd.jpg"},
        {{"--", "--help"}, A::caOpenWindow, "--help"},
        {{"--bogus"}, A::caUsageError, "unknown option '--bogus'"},
        {{"-h"}, A::caUsageError, "unknown option '-h'"},
        {{"-"}, A::caUsageError, "unknown option '-'"},
        {{"seal.jpg", "-platform", "xcb"}, A::caUsageError, "unknown option '-platform'"},
        {{"a.jpg", "b.jpg"}, A::caUsageError, "one picture at a time ('b.jpg' is a second one)"},
        {{""}, A::caUsageError, "an empty picture name"},
    };
    for (const TCase& C : Cases) {
        std::string Shown;
        for (const std::string& S : C.Args) Shown += "[" + S + "]";
        SCOPED_TRACE(Shown);
        const TCommandLine Line = ParseCommandLine(C.Args);
        EXPECT_EQ(Line.Action, C.Action);
        if (C.Action == A::caUsageError)
            EXPECT_EQ(Line.Error, C.Picture);
        else
            EXPECT_EQ(Line.Picture, C.Picture);
    }
}

using test::TRun;

// Runs the built program with Args and no display at all: a program that tried to make its
// window would fail on the X platform it is pointed at.
TRun RunProgram(const std::vector<std::string>& Args, const std::string& Scratch) {
    std::vector<std::string> Words{MORVELLAN_APP};
    Words.insert(Words.end(), Args.begin(), Args.end());
    std::vector<std::string> Env;
    for (char** E = environ; *E; ++E) {
        const std::string V = *E;
        if (V.rfind("DISPLAY=", 0) != 0 && V.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
            V.rfind("QT_QPA_PLATFORM=", 0) != 0)
            Env.push_back(V);
    }
    Env.push_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> Envp;
    for (std::string& V : Env) Envp.push_back(V.data());
    Envp.push_back(nullptr);
    TRun R = test::RunProcess(std::move(Words), Scratch, Envp.data());
    if (!R.StartError.empty()) ADD_FAILURE() << R.StartError;
    return R;
}

class CommandLineProcess : public WindowTest {};

TEST_F(CommandLineProcess, HelpAndVersionPrintAndExitWithoutADisplay) {
    TRun Help = RunProgram({"--help"}, Dir.string());
    EXPECT_EQ(Help.Status, 0);
    EXPECT_EQ(Help.Out.rfind("Usage: morvellan [--help | --version | [--] PICTURE]\n", 0), 0u)
        << Help.Out;
    for (const char* Option : {"--help", "--version", "--"})
        EXPECT_NE(Help.Out.find(std::string("  ") + Option + " "), std::string::npos) << Option;
    EXPECT_EQ(Help.Err, "");

    TRun Version = RunProgram({"--version"}, Dir.string());
    EXPECT_EQ(Version.Status, 0);
    EXPECT_EQ(Version.Out, std::string("morvellan ") + MORVELLAN_VERSION + "\n");
    EXPECT_EQ(Version.Err, "");
}

TEST_F(CommandLineProcess, OtherOptionsAreRefusedWithAUsageLine) {
    struct TCase {
        std::vector<std::string> Args;
        const char* Error;
    };
    const TCase Cases[] = {
        {{"--bogus"}, "morvellan: unknown option '--bogus'\n"},
        {{"-platform", "offscreen"}, "morvellan: unknown option '-platform'\n"},
        {{"a.jpg", "b.jpg"}, "morvellan: one picture at a time ('b.jpg' is a second one)\n"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Args.front());
        TRun R = RunProgram(C.Args, Dir.string());
        EXPECT_EQ(R.Status, 2);
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(R.Err,
                  std::string(C.Error) + "Usage: morvellan [--help | --version | [--] PICTURE]\n");
    }
}

// The picture named on the command line opens once the event loop runs, as the open command
// opens a picture chosen in the dialog: the same field, the same preview, the same messages.
TEST_F(WindowTest, APictureNamedAtStartOpensAsTheOpenCommandOpensIt) {
    WritePlainBitmap(Path("A001.bmp"), 8, 8);
    Form->show();
    Form->OpenAtStart(Path("A001.bmp"));
    EXPECT_EQ(Form->Image1->Picture().Graphic(), nullptr); // not before the loop runs
    QCoreApplication::processEvents();
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(Form->EditText(), "A001.bmp");
    ASSERT_NE(Form->Image1->Picture().Graphic(), nullptr);
    EXPECT_EQ(Form->Image1->Picture().Graphic()->ClassName(), "TBitmap");
    EXPECT_EQ(Form->Image1->Snapshot(), [&] {
        TMorvellan_Frm1 Other;
        Other.show();
        DialogAnswers.push_back(Path("A001.bmp"));
        Other.Button1->click();
        return Other.Image1->Snapshot();
    }());
}

TEST_F(WindowTest, APictureNamedAtStartThatFailsShowsTheOpenCommandsMessage) {
    const char Broken[] = "GIF89a\x01";
    std::ofstream(Path("broken.gif"), std::ios::binary).write(Broken, sizeof Broken - 1);
    std::ofstream(Path("seal.png"), std::ios::binary) << "\x89PNG";
    for (const char* Name : {"broken.gif", "seal.png", "missing.jpg"}) {
        SCOPED_TRACE(Name);
        // What the open command shows for this file.
        Boxes.clear();
        {
            TMorvellan_Frm1 Other;
            DialogAnswers.push_back(Path(Name));
            Other.Button1->click();
        }
        ASSERT_EQ(Boxes.size(), 1u);
        const TShownBox ByCommand = Boxes[0];

        Boxes.clear();
        TMorvellan_Frm1 AtStart;
        AtStart.show();
        AtStart.OpenAtStart(Path(Name));
        QCoreApplication::processEvents();
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].Text, ByCommand.Text);
        EXPECT_EQ(Boxes[0].Caption, ByCommand.Caption);
        EXPECT_EQ(Boxes[0].Flags, MB_OK | MB_ICONHAND);
        // The window stays up with an empty field and no picture.
        EXPECT_TRUE(AtStart.isVisible());
        EXPECT_EQ(AtStart.EditText(), "");
        EXPECT_EQ(AtStart.Image1->Picture().Graphic(), nullptr);
    }
}

} // namespace
} // namespace mv::testing
