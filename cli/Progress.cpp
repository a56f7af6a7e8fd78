// The progress line of convert batches.
#include "cli/Progress.h"

#include "cli/Cli.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <string>

namespace mv::cli {

namespace {

// Columns of the terminal on standard error, 0 when unknown.
size_t TerminalWidth() {
    // The zero-initialized size stays 0 when ioctl fails, for example when standard error is not a
    // terminal.
    winsize Size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) == 0) return Size.ws_col;
    return 0;
}

} // namespace

std::string FormatDuration(double Seconds) {
    // Negative values become 0, and the rest rounds to the nearest second. 59.6 gives 60, shown as
    // "1:00"; 3725.4 gives 3725, shown as "1:02:05".
    const long long S = Seconds < 0 ? 0 : std::llround(Seconds);
    char Text[48];
    if (S < 3600)
        std::snprintf(Text, sizeof Text, "%lld:%02lld", S / 60, S % 60);
    else
        std::snprintf(Text, sizeof Text, "%lld:%02lld:%02lld", S / 3600, S / 60 % 60, S % 60);
    return Text;
}

bool TProgress::Wanted(size_t Total, bool Quiet) {
    return Total > 1 && !Quiet && isatty(STDERR_FILENO) == 1;
}

TProgress::TProgress(size_t Total, bool Enabled)
    : FTotal(Total), FEnabled(Enabled), FStart(std::chrono::steady_clock::now()) {
    if (!FEnabled) return;
    // Only checks whether standard output is a terminal at all, which is then treated as the same
    // one.
    FStdoutShared = isatty(STDOUT_FILENO) == 1;
    Draw();
}

TProgress::~TProgress() {
    if (FEnabled) Clear();
}

void TProgress::BeforeOutput(FILE* Stream) {
    if (FEnabled && (Stream == stderr || FStdoutShared)) Clear();
}

void TProgress::Step() {
    if (!FEnabled) return;
    ++FDone;
    const auto Now = std::chrono::steady_clock::now();
    // A line cleared by BeforeOutput (FShownWidth 0) is redrawn at the next step, as is the last
    // picture. Other steps wait until 100 ms have passed since the last draw.
    if (FShownWidth == 0 || FDone >= FTotal || Now - FLastDraw >= std::chrono::milliseconds(100))
        Draw();
}

void TProgress::Draw() {
    const auto Now = std::chrono::steady_clock::now();
    FLastDraw = Now;
    std::string Line = ProgramName;
    Line += ": " + std::to_string(FDone) + "/" + std::to_string(FTotal) + " pictures";
    const double Elapsed = std::chrono::duration<double>(Now - FStart).count();
    if (FDone > 0 && Elapsed > 0) {
        const double Rate = static_cast<double>(FDone) / Elapsed;
        char Text[96];
        // Rates below 10 keep one decimal; faster ones are shown whole.
        std::snprintf(Text, sizeof Text, Rate < 10 ? ", %.1f/s" : ", %.0f/s", Rate);
        Line += Text;
        if (FDone < FTotal)
            Line += ", " + FormatDuration(static_cast<double>(FTotal - FDone) / Rate) + " left";
    }
    // Kept within the terminal's width: a line that wraps cannot be redrawn in place.
    const size_t Width = TerminalWidth();
    // The last column stays free. A width of 0 or 1 (unknown) leaves the line uncut.
    if (Width > 1 && Line.size() >= Width) Line.resize(Width - 1);
    std::string Out(1, '\r');
    Out += Line;
    // Spaces cover what is left of a longer line drawn before.
    if (Line.size() < FShownWidth) Out.append(FShownWidth - Line.size(), ' ');
    std::fputs(Out.c_str(), stderr);
    std::fflush(stderr);
    FShownWidth = Line.size();
}

void TProgress::Clear() {
    // Nothing is drawn, so there is nothing to erase.
    if (FShownWidth == 0) return;
    std::string Out(1, '\r');
    Out.append(FShownWidth, ' ');
    Out += '\r';
    std::fputs(Out.c_str(), stderr);
    std::fflush(stderr);
    FShownWidth = 0;
}

} // namespace mv::cli
