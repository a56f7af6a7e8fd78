// morvellan-cli: the commands and what they share (argument reading, messages, exit codes).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace mv {
class TGIFImage;
}

namespace mv::cli {

constexpr int ExitOk = 0;     // everything done
constexpr int ExitFailed = 1; // some pictures or files failed
constexpr int ExitUsage = 2;  // bad usage: nothing was done

constexpr const char* ProgramName = "morvellan-cli";

// Bad usage: the message goes to stderr with a hint at --help, and the exit status is 2.
struct TUsageError {
    std::string Message;
};

// "morvellan-cli: NAME: MESSAGE" on stderr.
void PrintFileError(const std::string& Name, const std::string& Message);
// "morvellan-cli: NAME: warning: MESSAGE" on stderr.
void PrintFileWarning(const std::string& Name, const std::string& Message);

// A file as the system knows it: its device and inode, whatever name or link leads to it.
struct TFileId {
    dev_t Device = 0;
    ino_t Inode = 0;
    auto operator<=>(const TFileId&) const = default;
};
// The file Name leads to (through symbolic links); none when there is no such file.
std::optional<TFileId> FileId(const std::string& Name);
// Whether two names lead to one existing file (the same name, a link, a hard link).
bool SameFile(const std::string& A, const std::string& B);

// Loads a GIF file into GIF; the reader's warnings about damaged data are printed as warnings
// of the file unless Quiet.
void LoadGIFFile(TGIFImage& GIF, const std::string& FileName, bool Quiet);

// The command line after the command's name: options (with "--name=value", "--name value"
// and "-x value") and operands; "--" ends the options.
class TArguments {
public:
    explicit TArguments(std::vector<std::string> Args) : FArgs(std::move(Args)) {}
    bool AtEnd() const { return FIndex >= FArgs.size(); }
    // The next word; sets IsOption when it is an option (its name without an inline value).
    std::string Next(bool& IsOption);
    // The value of the option just read: its inline "=value" or the next word.
    std::string Value(const std::string& Option);
    // Raises a usage error when an option that takes no value was given one.
    void NoValue(const std::string& Option);
    // Whether the option just read came with an inline "=value" (an optional value is only
    // given that way).
    bool HasInlineValue() const { return FHasInline; }

private:
    std::vector<std::string> FArgs;
    size_t FIndex = 0;
    bool FOptionsEnded = false;
    bool FHasInline = false;
    std::string FInline;
};

// An integer option value in [Min, Max], or a usage error naming the option.
int ParseInt(const std::string& Option, const std::string& Text, int Min, int Max);

int RunConvert(TArguments& Args);
int RunInfo(TArguments& Args);
int RunExtract(TArguments& Args);
int RunOptimize(TArguments& Args);
int RunRender(TArguments& Args);

// The text of --help.
extern const char* HelpText;

} // namespace mv::cli
