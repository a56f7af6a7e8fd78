// Batches of convert: pictures listed with --files-from (a file or standard input), and the
// progress line on standard error, shown only when that is a terminal (run here on a pty).
#include "tests/cli/CliTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace mv::clitest {
namespace {

namespace fs = std::filesystem;

// Runs morvellan-cli with Args, its standard input read from StdinFile and its standard
// output captured; standard error goes to a file, or to a pseudo-terminal 200 columns wide
// when Terminal (what a user at a terminal sees, carriage returns included).
TRun RunBatch(const std::vector<std::string>& Args, const std::string& Scratch,
              const std::string& StdinFile, bool Terminal) {
    const std::string OutName = Scratch + "/.stdout", ErrName = Scratch + "/.stderr";
    std::vector<std::string> Words{MORVELLAN_CLI};
    Words.insert(Words.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (std::string& W : Words) Argv.push_back(W.data());
    Argv.push_back(nullptr);

    auto Redirect = [](int Fd, const std::string& Name, int Flags) {
        int F = open(Name.c_str(), Flags, 0644);
        if (F < 0 || dup2(F, Fd) < 0) _exit(126);
        close(F);
    };
    int Master = -1;
    winsize Size{};
    Size.ws_row = 24;
    Size.ws_col = 200;
    const pid_t Pid = Terminal ? forkpty(&Master, nullptr, nullptr, &Size) : fork();
    if (Pid < 0) {
        ADD_FAILURE() << "cannot start " << MORVELLAN_CLI;
        return {};
    }
    if (Pid == 0) {
        Redirect(0, StdinFile, O_RDONLY);
        Redirect(1, OutName, O_WRONLY | O_CREAT | O_TRUNC);
        if (!Terminal) Redirect(2, ErrName, O_WRONLY | O_CREAT | O_TRUNC);
        execv(Argv[0], Argv.data());
        _exit(127);
    }
    TRun R;
    if (Terminal) {
        char Buffer[4096];
        for (;;) {
            ssize_t Got = read(Master, Buffer, sizeof Buffer);
            if (Got > 0)
                R.Err.append(Buffer, static_cast<size_t>(Got));
            else if (Got < 0 && errno == EINTR)
                continue;
            else
                break; // EIO once the program has closed the terminal
        }
        close(Master);
    }
    int Status = 0;
    while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    R.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    R.Out = test::TakeFile(OutName);
    if (!Terminal) R.Err = test::TakeFile(ErrName);
    return R;
}

// A terminal's stream that ends by blanking out the line it drew ("\r", blanks, "\r"): the
// line blanked out, without its padding; nothing when the stream ends otherwise.
std::optional<std::string> BlankedLine(const std::string& S) {
    if (S.size() < 3 || S.back() != '\r') return std::nullopt;
    const size_t Blank = S.find_last_not_of(' ', S.size() - 2);
    if (Blank == std::string::npos || Blank == S.size() - 2 || S[Blank] != '\r' || Blank == 0)
        return std::nullopt;
    const size_t Start = S.rfind('\r', Blank - 1);
    if (Start == std::string::npos) return std::nullopt;
    std::string Line = S.substr(Start + 1, Blank - Start - 1);
    Line.erase(Line.find_last_not_of(' ') + 1);
    return Line;
}

// "12.5/s": a rate as the progress line shows it.
bool IsRate(const std::string& S) {
    return S.size() > 2 && S.ends_with("/s") &&
           S.find_first_not_of("0123456789.") == S.size() - 2 && std::isdigit(S[0]);
}

class Batch : public testing::Test {
protected:
    void SetUp() override {
        std::string Pattern = (fs::temp_directory_path() / "cli_batch.XXXXXX");
        ASSERT_NE(mkdtemp(Pattern.data()), nullptr);
        Dir = Pattern;
        Scratch = Dir + "/.scratch";
        fs::create_directory(Scratch);
    }
    void TearDown() override { fs::remove_all(Dir); }

    std::string In(const std::string& Name) const { return Dir + "/" + Name; }
    void Picture(const std::string& Name, int32_t W = 6, int32_t H = 4) {
        WriteBytes(In(Name), Make24BitBmp(W, H, [](int32_t X, int32_t Y) {
                       return uint32_t(X * 40) << 16 | uint32_t(Y * 60);
                   }));
    }
    void Text(const std::string& Name, const std::string& Content) {
        WriteBytes(In(Name), TBytes(Content.begin(), Content.end()));
    }
    TRun Run(const std::vector<std::string>& Args, const std::string& Stdin = "",
             bool Terminal = false) {
        Text(".stdin", Stdin);
        return RunBatch(Args, Scratch, In(".stdin"), Terminal);
    }

    std::string Dir, Scratch;
};

TEST_F(Batch, FilesFromStandardInputAndFilesConvertInTheOrderGiven) {
    for (const char* Name : {"a.bmp", "b.bmp", "c d.bmp", "e.bmp"}) Picture(Name);
    // Blank lines and lines of blanks are skipped; a CR before the newline is not part of the
    // name; the last line needs no newline; a name's own spaces are kept.
    Text("list.txt", In("c d.bmp") + "\r\n\n   \n" + In("b.bmp"));
    const std::string Stdin = std::string(1, '\n').append(In("a.bmp")).append("\n\t\n");
    const TRun R =
        Run({"convert", "-j", "2", In("e.bmp"), "--files-from", In("list.txt"), "--files-from=-"},
            Stdin);
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    const std::string Want = In("e.bmp") + " -> " + In("e.gif") + " (6 x 4, ";
    EXPECT_EQ(R.Out.rfind(Want, 0), 0u) << R.Out;
    const size_t E = R.Out.find(In("e.bmp") + " -> "), C = R.Out.find(In("c d.bmp") + " -> "),
                 B = R.Out.find(In("b.bmp") + " -> "), A = R.Out.find(In("a.bmp") + " -> ");
    ASSERT_NE(A, std::string::npos) << R.Out;
    EXPECT_TRUE(E < C && C < B && B < A) << R.Out;
    for (const char* Gif : {"a.gif", "b.gif", "c d.gif", "e.gif"})
        EXPECT_TRUE(fs::exists(In(Gif))) << Gif;
}

TEST_F(Batch, ListsThatCannotBeUsedAreUsageErrors) {
    Picture("a.bmp");
    Text("nul.txt", std::string("a.bmp\n") + In("a.bmp") + std::string(1, '\0') + "x\n");
    Text("two.txt", In("a.bmp") + "\n" + In("a.bmp") + "\n");
    struct TCase {
        std::vector<std::string> Args;
        std::string Message;
    };
    const TCase Cases[] = {
        {{"convert", "--files-from", In("missing.txt")},
         "--files-from " + In("missing.txt") + ": No such file or directory"},
        {{"convert", "--files-from", In("nul.txt")},
         "--files-from " + In("nul.txt") + ": line 2 holds a NUL byte"},
        {{"convert", "--files-from", "-", "--files-from", "-"},
         "--files-from names standard input twice"},
        {{"convert", "--files-from"}, "option --files-from needs a value"},
        {{"convert", "--files-from", In("two.txt"), "-o", In("out.gif")},
         "--output names one output, but 2 pictures were given"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Message);
        const TRun R = Run(C.Args);
        EXPECT_EQ(R.Status, 2);
        EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
        EXPECT_EQ(R.Out, "");
    }
    EXPECT_FALSE(fs::exists(In("a.gif")));
    EXPECT_FALSE(fs::exists(In("out.gif")));
}

TEST_F(Batch, AnEmptyListIsAnEmptyBatch) {
    const TRun R = Run({"convert", "--files-from", "-"}, "\n\n");
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "");
}

// The progress line: shown for batches of more than one picture when standard error is a
// terminal, never with -q, never into a file or pipe.
TEST_F(Batch, TheProgressLineShowsOnlyOnATerminal) {
    for (const char* Name : {"a.bmp", "b.bmp", "c.bmp"}) Picture(Name);
    const std::vector<std::string> Three = {In("a.bmp"), In("b.bmp"), In("c.bmp")};
    struct TCase {
        const char* What;
        std::vector<std::string> Pictures;
        bool Quiet, Terminal, Shown;
    };
    const TCase Cases[] = {
        {"three pictures on a terminal", Three, false, true, true},
        {"three pictures, quiet", Three, true, true, false},
        {"one picture", {In("a.bmp")}, false, true, false},
        {"three pictures into a file", Three, false, false, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        std::vector<std::string> Args = {"convert", "-j", "2"};
        if (C.Quiet) Args.push_back("-q");
        Args.insert(Args.end(), C.Pictures.begin(), C.Pictures.end());
        const TRun R = Run(Args, "", C.Terminal);
        EXPECT_EQ(R.Status, 0);
        // The results on standard output are the same either way.
        EXPECT_EQ(R.Out.empty(), C.Quiet) << R.Out;
        if (!C.Shown) {
            EXPECT_EQ(R.Err, "");
            continue;
        }
        const std::string N = std::to_string(C.Pictures.size());
        EXPECT_NE(R.Err.find("\rmorvellan-cli: 0/" + N + " pictures"), std::string::npos) << R.Err;
        // The last count, with the rate; then the line is blanked out and the cursor put back.
        const std::optional<std::string> Last = BlankedLine(R.Err);
        ASSERT_TRUE(Last) << R.Err;
        const std::string Done = "morvellan-cli: " + N + "/" + N + " pictures, ";
        ASSERT_EQ(Last->rfind(Done, 0), 0u) << *Last;
        EXPECT_TRUE(IsRate(Last->substr(Done.size()))) << *Last;
        EXPECT_EQ(R.Err.find('\n'), std::string::npos) << R.Err;
    }
}

TEST_F(Batch, ErrorsInABatchAreNotMixedIntoTheProgressLine) {
    Picture("a.bmp");
    Picture("c.bmp");
    const TRun R =
        Run({"convert", "-j", "1", In("a.bmp"), In("missing.bmp"), In("c.bmp")}, "", true);
    EXPECT_EQ(R.Status, 1);
    // The progress line is blanked out first; the message starts at the left margin.
    const std::string Message = "morvellan-cli: " + In("missing.bmp") + ": ";
    const size_t At = R.Err.find(Message);
    ASSERT_NE(At, std::string::npos) << R.Err;
    ASSERT_GT(At, 0u);
    const std::optional<std::string> Before = BlankedLine(R.Err.substr(0, At));
    ASSERT_TRUE(Before) << R.Err;
    EXPECT_NE(Before->find(" pictures"), std::string::npos) << *Before;
    // The terminal turns the message's newline into CR LF.
    EXPECT_NE(R.Err.find("\r\n", At), std::string::npos);
    EXPECT_NE(R.Err.find("3/3 pictures"), std::string::npos) << R.Err;
}

} // namespace
} // namespace mv::clitest
