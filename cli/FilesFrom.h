// convert --files-from: pictures listed in a file or on standard input, one path per line.
#pragma once

#include <string>
#include <vector>

namespace mv::cli {

class TFileLists {
public:
    // Appends the paths listed in Name ("-": standard input) to Pictures, in their order.
    // Each line is one path, taken as it is (a trailing carriage return aside); empty lines
    // and lines of blanks only are skipped. Relative paths are relative to the current
    // directory. A list that cannot be read, standard input named twice, or a line holding a
    // NUL byte (a list made with -print0) is a usage error.
    void Read(const std::string& Name, std::vector<std::string>& Pictures);
    // Whether any list was given (an empty batch from a list is not an error).
    bool Given() const { return FGiven; }

private:
    bool FGiven = false;
    bool FStandardInputRead = false;
};

} // namespace mv::cli
