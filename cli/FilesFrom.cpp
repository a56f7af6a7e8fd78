// Reading the lists of convert --files-from.
#include "cli/FilesFrom.h"

#include "cli/Cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace mv::cli {

namespace {

// Returns true for an empty line as well, since find_first_not_of then finds nothing. Only space,
// tab, form feed and vertical tab count as blanks; a trailing carriage return is already gone when
// EndLine calls this.
bool IsBlank(const std::string& Line) {
    return Line.find_first_not_of(" \t\f\v") == std::string::npos;
}

} // namespace

// Reads the stream to its end in 64 KB chunks and splits it at each '\n' byte. FGiven is set only
// after the list has been opened, so a name that fails to open leaves Given() unchanged. Paths
// appended before a NUL byte is found stay in Pictures when the error is thrown.
void TFileLists::Read(const std::string& Name, std::vector<std::string>& Pictures) {
    const std::string Option = "--files-from";
    if (Name.empty()) throw TUsageError{Option + " needs a file name (- for standard input)"};
    const bool Standard = Name == "-";
    // The first "-" reads standard input to end of file, so it is refused a second time.
    if (Standard && FStandardInputRead) throw TUsageError{Option + " names standard input twice"};
    const std::string Shown = Standard ? "standard input" : Name;
    // Closes the opened list on every way out, including the throws below; it stays empty for
    // standard input, so stdin is never closed here.
    std::unique_ptr<FILE, int (*)(FILE*)> Owned(nullptr, &std::fclose);
    FILE* In = stdin;
    if (!Standard) {
        Owned.reset(std::fopen(Name.c_str(), "rb"));
        if (!Owned) throw TUsageError{Option + " " + Name + ": " + std::strerror(errno)};
        In = Owned.get();
    }
    FGiven = true;
    FStandardInputRead |= Standard;

    std::string Line;
    size_t LineNumber = 1;
    auto EndLine = [&] {
        // Strips one carriage return so CRLF lists work: "a.jpg\r\n" gives "a.jpg". A line of only
        // "\r" becomes empty and is skipped.
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        if (!IsBlank(Line)) Pictures.push_back(Line);
        Line.clear();
        ++LineNumber;
    };
    char Buffer[65536];
    size_t Got;
    while ((Got = std::fread(Buffer, 1, sizeof Buffer, In)) > 0) {
        for (size_t i = 0; i < Got; ++i) {
            const char C = Buffer[i];
            if (C == '\n') {
                EndLine();
            } else if (C == '\0') {
                throw TUsageError{Option + " " + Shown + ": line " + std::to_string(LineNumber) +
                                  " holds a NUL byte (the list wants one path per line)"};
            } else {
                Line += C;
            }
        }
    }
    // fread returns 0 both at end of file and on a read error, so ferror tells the two apart after
    // the loop.
    if (std::ferror(In)) throw TUsageError{Option + " " + Shown + ": " + std::strerror(errno)};
    if (!Line.empty()) EndLine(); // the last line need not end with a newline
}

} // namespace mv::cli
