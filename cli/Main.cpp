// morvellan-cli's entry: the command dispatch, --help and --version.
#include "cli/Cli.h"

#include "gif/GIFImage.h"
#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"

#include <cerrno>
#include <cstdlib>
#include <exception>

#include <sys/stat.h>

namespace mv::cli {

// Printed with fputs and not printf, so the '%' in "50+N %" needs no escaping.
const char* HelpText =
    "Usage:\n"
    "  morvellan-cli convert [OPTIONS] PICTURE...      picture -> one-frame GIF, as the window's "
    "save does\n"
    "    -o, --output FILE        output name (one PICTURE only); its extension is changed to "
    ".gif\n"
    "    -d, --directory DIR      write each output into DIR, made when missing (default: "
    "beside\n"
    "                             its picture)\n"
    "        --no-resize          keep the size (default: 700 px or more on a side -> 640 px "
    "wide)\n"
    "        --reduction METHOD   none|system20|halftone|system-gray|monochrome|gray256|"
    "netscape216|\n"
    "                             octree|octree-system                        (default "
    "netscape216)\n"
    "        --dither KIND        nearest|floyd-steinberg|stucki|sierra|jajuni|steve-arche|"
    "burkes\n"
    "                                                                         (default nearest)\n"
    "        --palette-bits N     1..8, for octree                             (default 8)\n"
    "        --compression NAME   lzw|rle                                      (default lzw)\n"
    "        --strict             warnings about damaged input fail the picture\n"
    "        --clean              seal clean-up: the paper transparent, only the ink kept\n"
    "        --tolerance N        -45..45: with --clean, a pixel is ink when the ink covers\n"
    "                             50+N % of it; higher keeps less             (default 0)\n"
    "        --ink auto|COLOR     each ink pixel its own shade, or all of it one color\n"
    "                                                                         (default auto)\n"
    "        --matte COLOR        what a GIF's edge pixels are blended onto    (default white)\n"
    "        --crop[=MARGIN]      crop to the ink with MARGIN pixels around it (default 8)\n"
    "        --width PX           the seal's width: the ink's with --crop (the margin comes\n"
    "                             on top), else the whole picture's\n"
    "        --size MM --dpi N    the same in millimetres at a resolution (42 mm at 300 dpi\n"
    "                             is 496 px)\n"
    "        --format gif|png     a GIF with a transparent index, or a PNG with real alpha\n"
    "                             (.png)                                      (default gif)\n"
    "        --files-from FILE    more pictures, one path per line (- for standard input)\n"
    "    -j, --jobs N             pictures converted at once (default: all cores)\n"
    "    -q, --quiet              print nothing but errors\n"
    "  morvellan-cli optimize [--options LIST] [--level N] GIF... [-o OUT | -d DIR | "
    "--in-place]\n"
    "                                                   smaller GIFs; every shown frame stays\n"
    "        --options LIST       trim,mask,tidy,pack: any of them, or all    (default all)\n"
    "        --level N            1: the options; 2: also picks per frame what writes "
    "smaller\n"
    "                                                                         (default 1)\n"
    "    -o, --output FILE        output name (one GIF only)\n"
    "    -d, --directory DIR      write each output into DIR under its own name\n"
    "        --in-place           replace each GIF (default: NAME.optimized.gif beside it)\n"
    "    -q, --quiet              print nothing but errors\n"
    "  morvellan-cli render GIF [--frame N | --all [--passes N]] -o OUT.png\n"
    "                                                   frames as shown, RGBA PNG\n"
    "  morvellan-cli info [--json] GIF...               blocks, frames, extensions and warnings\n"
    "  morvellan-cli extract GIF --frame N -o OUT.bmp|OUT.png\n"
    "                                                   frame N's indices with its colors, as an "
    "8-bit\n"
    "                                                   BMP or a paletted PNG\n"
    "  morvellan-cli --help | --version\n"
    "\n"
    "convert names each output after its picture with the extension changed to .gif\n"
    "(a.b.jpg -> a.b.gif) and prints one line per written file:\n"
    "  PICTURE -> OUTPUT (W x H, N colors)\n"
    "Outputs are written to a temporary file and renamed into place when complete; no output\n"
    "is written over a picture of the batch (by any name or link). Pictures of one output\n"
    "name are tried in order until one is written. Damaged pictures are converted as far as\n"
    "they go, after their warnings; --reduction, --dither and --palette-bits say so when\n"
    "they have no effect (a scaled picture, a GIF, a picture of 8 bits or fewer).\n"
    "convert --clean [--tolerance N] [--ink auto|COLOR] [--matte COLOR] [--crop[=MARGIN]]\n"
    "  [--width PX | --size MM --dpi N] [--format gif|png] finds the seal's ink (red, purple\n"
    "or blue) on paper of any tint and lighting, drops printed text and specks, and scales\n"
    "its own result (700 px or more on a side -> 640 wide unless --no-resize, --width or\n"
    "--size). COLOR is #RRGGBB or one of red, vermilion, crimson, maroon, orange, purple,\n"
    "violet, blue, navy, green, black, gray, white. A picture without ink is an error.\n"
    "A batch of several pictures shows its progress on standard error when that is a\n"
    "terminal (not with -q).\n"
    "optimize prints IN -> OUT (frames A \u2192 B, bytes X \u2192 Y) per GIF and never writes\n"
    "over a GIF without --in-place. render shows the frames as the animation draws them\n"
    "(disposal, transparency, loop points), transparent where nothing of the image shows;\n"
    "--all writes OUT-000.png, OUT-001.png ... for one pass, or for N passes as played.\n"
    "info --json prints one JSON object per GIF, one per line. extract counts frames from 0;\n"
    "a frame without any color map is written with a grey ramp.\n"
    "Errors are printed as 'morvellan-cli: FILE: MESSAGE', warnings as\n"
    "'morvellan-cli: FILE: warning: MESSAGE', and the other files go on.\n"
    "Exit status: 0 all done, 1 some failed, 2 bad usage.\n";

// Matches the form the help text promises: program name, file, message, each followed by a colon,
// on standard error.
void PrintFileError(const std::string& Name, const std::string& Message) {
    std::fprintf(stderr, "%s: %s: %s\n", ProgramName, Name.c_str(), Message.c_str());
}

void PrintFileWarning(const std::string& Name, const std::string& Message) {
    std::fprintf(stderr, "%s: %s: warning: %s\n", ProgramName, Name.c_str(), Message.c_str());
}

// stat follows symbolic links, so a link and its target give the same device and inode. An empty
// name, or any name stat fails on (a missing file, for example), gives an empty result.
std::optional<TFileId> FileId(const std::string& Name) {
    struct stat St;
    if (Name.empty() || ::stat(Name.c_str(), &St) != 0) return std::nullopt;
    return TFileId{St.st_dev, St.st_ino};
}

// False when A cannot be looked up, even if B cannot be either, so two missing names are never the
// same file. Two names for one inode, such as hard links or a link and its target, compare equal.
bool SameFile(const std::string& A, const std::string& B) {
    const std::optional<TFileId> IdA = FileId(A);
    return IdA && IdA == FileId(B);
}

// Warnings are buffered during the load and printed only after it succeeds; if it throws they are
// dropped. The callback is cleared on both paths because it refers to the local Warnings vector,
// which is gone once this returns.
void LoadGIFFile(TGIFImage& GIF, const std::string& FileName, bool Quiet) {
    std::vector<std::string> Warnings;
    GIF.OnWarningReport = [&](TObject*, uint8_t, const std::string& Message) {
        Warnings.push_back(Message);
    };
    try {
        GIF.LoadFromFile(FileName);
    } catch (...) {
        GIF.OnWarningReport = nullptr;
        throw;
    }
    GIF.OnWarningReport = nullptr;
    if (!Quiet)
        for (const std::string& W : Warnings) PrintFileWarning(FileName, W);
}

// The caller must check AtEnd() first. Clearing FHasInline at the start keeps a previous option's
// unused inline value from being read by Value for this one. "-" alone, anything not starting with
// '-', and every argument after "--" are returned as non-options.
std::string TArguments::Next(bool& IsOption) {
    FHasInline = false;
    std::string A = FArgs[FIndex++];
    IsOption = false;
    if (FOptionsEnded || A.size() < 2 || A[0] != '-') return A;
    if (A == "--") {
        FOptionsEnded = true;
        // A trailing "--" gives an empty non-option, which RunInfo drops.
        if (AtEnd()) return {};
        // Returns the argument after "--"; with FOptionsEnded now set, the recursive call hands it
        // back unchanged even if it starts with '-'.
        return Next(IsOption);
    }
    IsOption = true;
    if (A.rfind("--", 0) == 0) {
        size_t Eq = A.find('=');
        // Splits at the first '=': "--crop=12" gives "--crop" with inline value "12". "--json="
        // still counts as having an inline value, so NoValue rejects it.
        if (Eq != std::string::npos) {
            FHasInline = true;
            FInline = A.substr(Eq + 1);
            return A.substr(0, Eq);
        }
    } else if (A.size() > 2) {
        // "-j4": a short option with its value attached.
        FHasInline = true;
        // Any short option longer than two characters is split this way, so "-qj" gives "-q" with
        // inline value "j", which NoValue then rejects.
        FInline = A.substr(2);
        return A.substr(0, 2);
    }
    return A;
}

// Takes the inline value if there is one; otherwise it takes the next argument as it is, even when
// it starts with '-', so "--tolerance -5" gives "-5".
std::string TArguments::Value(const std::string& Option) {
    if (FHasInline) {
        FHasInline = false;
        return FInline;
    }
    if (AtEnd()) throw TUsageError{"option " + Option + " needs a value"};
    return FArgs[FIndex++];
}

// Has to be called right after Next for a flag, before another Next clears FHasInline.
void TArguments::NoValue(const std::string& Option) {
    if (FHasInline) throw TUsageError{"option " + Option + " takes no value"};
}

// The whole text must parse as a base-10 long within Min..Max inclusive. strtol accepts leading
// whitespace and a sign. "8x" fails because End stops at 'x'. An out-of-range number sets errno,
// and for --palette-bits 1..8, "9" fails the range test. End is dereferenced only for non-empty
// text, thanks to the short-circuit.
int ParseInt(const std::string& Option, const std::string& Text, int Min, int Max) {
    char* End = nullptr;
    errno = 0;
    long V = Text.empty() ? 0 : std::strtol(Text.c_str(), &End, 10);
    if (Text.empty() || *End != '\0' || errno != 0 || V < Min || V > Max)
        throw TUsageError{Format("%s wants a whole number from %d to %d, not \"%s\"",
                                 Option.c_str(), Min, Max, Text.c_str())};
    return static_cast<int>(V);
}

} // namespace mv::cli

// Usage errors from any command end with the help hint and ExitUsage. Any other std::exception
// that escapes a command gives a single message and ExitFailed. Otherwise the command's own return
// value is the exit status.
int main(int argc, char** argv) {
    using namespace mv::cli;
    std::vector<std::string> Args(argv + 1, argv + argc);
    try {
        if (Args.empty()) throw TUsageError{"no command given"};
        const std::string Command = Args[0];
        // Help and version are recognized only as the first argument; after a command name, each
        // command handles its own options.
        if (Command == "--help" || Command == "-h" || Command == "help") {
            std::fputs(HelpText, stdout);
            return ExitOk;
        }
        if (Command == "--version") {
            std::printf("%s %s\n", ProgramName, MORVELLAN_VERSION);
            return ExitOk;
        }
        // The command gets the arguments after its name in a fresh TArguments, so its option
        // parsing starts at its first argument.
        TArguments Rest(std::vector<std::string>(Args.begin() + 1, Args.end()));
        if (Command == "convert") return RunConvert(Rest);
        if (Command == "info") return RunInfo(Rest);
        if (Command == "extract") return RunExtract(Rest);
        if (Command == "optimize") return RunOptimize(Rest);
        if (Command == "render") return RunRender(Rest);
        throw TUsageError{"unknown command \"" + Command + "\""};
    } catch (const TUsageError& E) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", ProgramName,
                     E.Message.c_str(), ProgramName);
        return ExitUsage;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "%s: %s\n", ProgramName, E.what());
        return ExitFailed;
    }
}
