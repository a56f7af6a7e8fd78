// The progress line of a batch on standard error:
//   morvellan-cli: 12/100 pictures, 3.4/s, 0:26 left
// redrawn in place as pictures finish and cleared at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace mv::cli {

class TProgress {
public:
    // Whether a batch shows the line: more than one picture, not quiet, and standard error a
    // terminal (a log file or a pipe gets no carriage-return noise).
    static bool Wanted(size_t Total, bool Quiet);

    // Draws "0/Total" at once when Enabled; otherwise the object does nothing.
    TProgress(size_t Total, bool Enabled);
    ~TProgress();
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    // Clears the line before a line is printed on Stream, when Stream shares the terminal.
    void BeforeOutput(FILE* Stream);
    // One more picture finished (written or failed): redraws the line, at most ten times a
    // second, and always for the last picture.
    void Step();

private:
    void Draw();
    void Clear();

    size_t FTotal, FDone = 0;
    bool FEnabled;
    bool FStdoutShared = false; // standard output goes to the same terminal
    size_t FShownWidth = 0;     // characters on the line now; 0 when cleared
    std::chrono::steady_clock::time_point FStart, FLastDraw;
};

// "0:26", "12:05", "1:02:03".
std::string FormatDuration(double Seconds);

} // namespace mv::cli
