// morvellan-cli convert --clean: reading and checking the seal clean-up's options.
#include "cli/ConvertClean.h"

#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace mv::cli {

namespace {

// The size in millimetres a seal may be given (a metre is far beyond any seal).
constexpr double MaxSizeMM = 1000;
constexpr int MaxDpi = 10000;
// The margin --crop takes without a value.
constexpr int DefaultCropMargin = 8;

// Parses a clean-up color and turns the parser's EConvertError into a usage error; Others lists
// the words accepted besides colors (e.g. "auto, " for --ink) and goes before #RRGGBB in the
// message.
TCleanColor Color(const std::string& Option, const std::string& Text, const char* Others) {
    try {
        return ParseCleanColor(Text);
    } catch (const EConvertError&) {
        throw TUsageError{Format("%s wants %s#RRGGBB or one of %s, not \"%s\"", Option.c_str(),
                                 Others, CleanColorNames, Text.c_str())};
    }
}

double Millimetres(const std::string& Option, const std::string& Text) {
    char* End = nullptr;
    // strtod sets errno only on a range error, so it is cleared first to tell that case apart.
    errno = 0;
    // Empty text is tested apart because strtod would stop at its terminator and pass the *End
    // check. For example, "12.5" gives 12.5, while "12mm" stops at 'm', and "0" and "1e400" are
    // also refused.
    const double V = Text.empty() ? 0 : std::strtod(Text.c_str(), &End);
    if (Text.empty() || *End != '\0' || errno != 0 || !std::isfinite(V) || V <= 0 || V > MaxSizeMM)
        throw TUsageError{Format("%s wants a size in millimetres above 0 and up to %g, not \"%s\"",
                                 Option.c_str(), MaxSizeMM, Text.c_str())};
    return V;
}

} // namespace

bool ReadCleanOption(const std::string& A, TArguments& Args, TCleanArguments& C) {
    // O is the clean-up's settings inside C.Save; C itself keeps which options were given.
    TCleanOptions& O = C.Save.Clean;
    if (A == "--clean") {
        // --clean returns before FirstOption is set, so only the clean-up's own options count as
        // given without --clean.
        Args.NoValue(A);
        C.Clean = true;
        return true;
    }
    if (A == "--tolerance") {
        O.Tolerance = ParseInt(A, Args.Value(A), -MaxCleanTolerance, MaxCleanTolerance);
    } else if (A == "--ink") {
        const std::string V = Args.Value(A);
        if (V == "auto") {
            O.InkMode = TInkMode::Auto;
        } else {
            O.InkMode = TInkMode::Color;
            O.InkColor = Color(A, V, "auto, ");
        }
    } else if (A == "--matte") {
        O.Matte = Color(A, Args.Value(A), "");
    } else if (A == "--crop") {
        // The margin is optional, so it is only taken as --crop=MARGIN.
        O.CropMargin = Args.HasInlineValue() ? ParseInt(A, Args.Value(A), 0, MaxCleanMargin)
                                             : DefaultCropMargin;
    } else if (A == "--width") {
        O.Width = ParseInt(A, Args.Value(A), 1, MaxCleanWidth);
    } else if (A == "--size") {
        O.SizeMM = Millimetres(A, Args.Value(A));
        C.SizeGiven = true;
    } else if (A == "--dpi") {
        O.Dpi = ParseInt(A, Args.Value(A), 1, MaxDpi);
        C.DpiGiven = true;
    } else if (A == "--format") {
        const std::string V = Args.Value(A);
        if (V != "gif" && V != "png")
            throw TUsageError{A + " wants one of gif|png, not \"" + V + "\""};
        C.Save.Format = V == "png" ? cfPNG : cfGIF;
    } else {
        return false;
    }
    // Only the first option is kept, so a missing --clean is reported by naming the first option
    // given.
    if (C.FirstOption.empty()) C.FirstOption = A;
    return true;
}

void CheckCleanArguments(const TCleanArguments& C) {
    if (!C.Clean) {
        if (!C.FirstOption.empty())
            throw TUsageError{"convert: " + C.FirstOption +
                              " is an option of the clean-up: add --clean"};
        return;
    }
    const TCleanOptions& O = C.Save.Clean;
    // --width always sets Width to at least 1, so a Width above 0 means it was given.
    if (O.Width > 0 && C.SizeGiven)
        throw TUsageError{"convert: --width and --size cannot be used together"};
    if (C.SizeGiven != C.DpiGiven)
        throw TUsageError{C.SizeGiven ? "convert: --size needs --dpi (the resolution it is at)"
                                      : "convert: --dpi needs --size (the seal's size in mm)"};
    if (C.SizeGiven) {
        // Inches times dots per inch, rounded. For example, 40 mm at 300 dpi gives 40 / 25.4 * 300
        // = 472.44, which rounds to 472 pixels.
        const double W = std::round(O.SizeMM / 25.4 * O.Dpi);
        if (W < 1 || W > MaxCleanWidth)
            throw TUsageError{Format("convert: --size %g at --dpi %d gives %.0f pixels; 1 to %d "
                                     "are possible",
                                     O.SizeMM, O.Dpi, W, MaxCleanWidth)};
    }
}

const char* OutputExtension(const TCleanArguments& C) {
    // The PNG format counts only with --clean; otherwise a --format given is rejected earlier by
    // CheckCleanArguments.
    return C.Clean && C.Save.Format == cfPNG ? ".png" : ".gif";
}

} // namespace mv::cli
