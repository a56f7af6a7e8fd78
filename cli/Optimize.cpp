// morvellan-cli optimize: GIFs made smaller with Condense, every shown frame kept as it was.
#include "cli/Cli.h"

#include "gif/GIFCondenseMore.h"
#include "gif/GIFImage.h"
#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"

#include <filesystem>
#include <map>

namespace mv::cli {

namespace {

// Filled by RunOptimize and read by OutputName and OptimizeOne. A Level of 2 or more runs
// CondenseMore and keeps the input's bytes when they are not beaten. Level 1 runs GIF.Condense and
// writes its result whatever its size. RunOptimize lets at most one of Output, Directory and
// InPlace be set.
struct TOptimizeOptions {
    TCondenseOptions Condense = GIFCondenseAll;
    int Level = 1;
    std::string Output;    // -o
    std::string Directory; // -d
    bool InPlace = false;
    bool Quiet = false;
};

// "trim,mask,tidy,pack" (any of them, in any order), or "all".
TCondenseOptions ParseOptionList(const std::string& Option, const std::string& Text) {
    static const std::pair<const char*, TCondenseOptions> Names[] = {{"trim", coTrimBorders},
                                                                     {"mask", coMaskRepeats},
                                                                     {"tidy", coTidy},
                                                                     {"pack", coPackColorMaps},
                                                                     {"all", GIFCondenseAll}};
    // Each comma-separated word ORs its flag into Result, so repeating a word or adding "all" to
    // others changes nothing.
    TCondenseOptions Result = 0;
    size_t Start = 0;
    // The `<=` reads the word after the last comma. An empty Text or a trailing comma gives an
    // empty word, which matches no name and raises the usage error. For "trim,pack": Start 0 gives
    // End 4 and "trim", then Start 5 gives End 9 and "pack", then Start 10 ends the loop.
    while (Start <= Text.size()) {
        size_t End = Text.find(',', Start);
        if (End == std::string::npos) End = Text.size();
        const std::string Word = Text.substr(Start, End - Start);
        bool Known = false;
        for (const auto& [Name, Value] : Names)
            if (Word == Name) {
                Result |= Value;
                Known = true;
            }
        if (!Known)
            throw TUsageError{Option + " wants a list of trim, mask, tidy, pack (or all), not \"" +
                              Text + "\""};
        // After the last word End equals Text.size(), so Start becomes size + 1 and the loop ends.
        Start = End + 1;
    }
    return Result;
}

// Where the optimized Input goes: -o, into -d, over itself with --in-place, or by default
// beside it as NAME.optimized.gif.
std::string OutputName(const std::string& Input, const TOptimizeOptions& O) {
    // Output is checked before InPlace and Directory, and the default comes last; RunOptimize
    // already refuses more than one of them.
    if (!O.Output.empty()) return O.Output;
    if (O.InPlace) return Input;
    if (!O.Directory.empty()) {
        std::string Dir = O.Directory;
        // Directory is known to be non-empty here, so back() is valid. The slash joins "out" and
        // "a.gif" into "out/a.gif".
        if (Dir.back() != '/') Dir += '/';
        return Dir + ExtractFileName(Input);
    }
    // "cat.gif" becomes "cat.optimized.gif", keeping the input's own extension as written.
    return ChangeFileExt(Input, ".optimized" + ExtractFileExt(Input));
}

int64_t FileBytes(const std::string& Name) {
    std::error_code Code;
    const auto Size = std::filesystem::file_size(Name, Code);
    // Answers -1 when the size cannot be read. OptimizeOne then skips the size comparison and
    // reports -1 as the bytes before.
    return Code ? -1 : static_cast<int64_t>(Size);
}

// Optimizes one GIF into Output; answers the line to print.
std::string OptimizeOne(const std::string& Input, const std::string& Output,
                        const TOptimizeOptions& O) {
    std::error_code Code;
    if (std::filesystem::is_directory(Input, Code))
        throw EFOpenError(Format("\"%s\" is a directory, not a GIF", Input.c_str()));
    // Unless --in-place is given, an output that reaches the input under any name is refused
    // before anything is read.
    if (!O.InPlace && SameFile(Input, Output))
        throw EInvalidGraphic(Format("The output %s would write over the GIF itself (use "
                                     "--in-place for that)",
                                     Output.c_str()));
    // The size is taken from the file on disk, before loading, for the level 2 comparison and the
    // report.
    const int64_t Before = FileBytes(Input);
    TGIFImage GIF;
    LoadGIFFile(GIF, Input, O.Quiet);
    const int FramesBefore = GIF.Frames().Count();
    if (FramesBefore == 0) throw EInvalidGraphic("The GIF has no frames");
    if (O.Level >= 2)
        CondenseMore(GIF, O.Condense);
    else
        GIF.Condense(O.Condense, GIF.ReductionMethod);
    // Condensing can remove frames. A GIF left with none is refused rather than written as an
    // empty file.
    if (GIF.Frames().Count() == 0)
        throw EInvalidGraphic("No frame with pixels is left to write: the GIF shows no picture");
    // The result is saved to memory first, so its size can be compared and nothing on disk changes
    // until the last step.
    TMemoryStream Written;
    GIF.SaveToStream(Written);
    int FramesAfter = GIF.Frames().Count();
    // Level 2 keeps only what wins: a GIF that would not get smaller is written as it was.
    if (O.Level >= 2 && Before >= 0 && Written.Size() >= Before) {
        TFileStream Original(Input, fmOpenRead | fmShareDenyWrite);
        Written.Clear();
        Written.CopyFrom(Original, 0);
        FramesAfter = FramesBefore;
    }
    const int64_t After = Written.Size();
    {
        // The input was read completely before this point, so with --in-place the output can
        // replace it. The stream is committed and destroyed inside this block, before the report
        // line is built.
        TAtomicFileStream File(Output);
        File.WriteBuffer(Written.Memory(), After);
        File.Commit();
    }
    return Format("%s -> %s (frames %d \u2192 %d, bytes %lld \u2192 %lld)", Input.c_str(),
                  Output.c_str(), FramesBefore, FramesAfter, static_cast<long long>(Before),
                  static_cast<long long>(After));
}

} // namespace

// Every option is parsed and checked before any file is touched. Each GIF then fails or succeeds
// on its own: errors are printed per file, the rest of the batch goes on, and any failure makes
// the exit code ExitFailed.
int RunOptimize(TArguments& Args) {
    TOptimizeOptions O;
    std::vector<std::string> Inputs;
    while (!Args.AtEnd()) {
        bool IsOption;
        std::string A = Args.Next(IsOption);
        if (!IsOption) {
            // Empty positional arguments are ignored rather than treated as file names.
            if (!A.empty()) Inputs.push_back(A);
            continue;
        }
        if (A == "-h" || A == "--help") {
            std::fputs(HelpText, stdout);
            return ExitOk;
        }
        if (A == "--options") {
            // A later --options replaces an earlier one; the lists are not combined.
            O.Condense = ParseOptionList(A, Args.Value(A));
        } else if (A == "--level") {
            O.Level = ParseInt(A, Args.Value(A), 1, 2);
        } else if (A == "-o" || A == "--output") {
            O.Output = Args.Value(A);
            if (O.Output.empty()) throw TUsageError{A + " needs a file name"};
        } else if (A == "-d" || A == "--directory") {
            O.Directory = Args.Value(A);
            if (O.Directory.empty()) throw TUsageError{A + " needs a directory"};
        } else if (A == "--in-place") {
            Args.NoValue(A);
            O.InPlace = true;
        } else if (A == "-q" || A == "--quiet") {
            Args.NoValue(A);
            O.Quiet = true;
        } else {
            throw TUsageError{"optimize: unknown option " + A};
        }
    }
    if (Inputs.empty()) throw TUsageError{"optimize: no GIF given"};
    // Each bool adds 0 or 1, giving the number of output modes set. "-o x --in-place" sums to 2
    // and is refused.
    if (!O.Output.empty() + !O.Directory.empty() + O.InPlace > 1)
        throw TUsageError{"optimize: --output, --directory and --in-place exclude each other"};
    if (!O.Output.empty() && Inputs.size() > 1)
        throw TUsageError{"optimize: --output names one output, but " +
                          std::to_string(Inputs.size()) + " GIFs were given"};

    // A failure to create the directory is stored instead of thrown. Each input then reports it
    // through the loop, and each is counted as a failure.
    std::string DirectoryError;
    if (!O.Directory.empty()) {
        std::error_code Code;
        std::filesystem::create_directories(O.Directory, Code);
        if (Code)
            DirectoryError = Format("Cannot create directory \"%s\": %s", O.Directory.c_str(),
                                    Code.message().c_str());
    }
    // No output may be another GIF of the batch, by whatever name or link it is reached.
    std::map<TFileId, std::string> InputIds;
    for (const std::string& Input : Inputs)
        if (std::optional<TFileId> Id = FileId(Input)) InputIds.emplace(*Id, Input);
    int Failures = 0;
    // Outputs written so far -> the GIF that wrote them: a later GIF of the same output is
    // refused, but only once one was written.
    std::map<std::string, std::string> Claimed;
    for (const std::string& Input : Inputs) {
        const std::string Output = OutputName(Input, O);
        try {
            if (!DirectoryError.empty()) throw EInvalidGraphic(DirectoryError);
            std::error_code Code;
            // Canonical paths make "d/../x.gif" and "x.gif" one key. When canonicalizing fails,
            // the output text as written is the key.
            const std::string Key = std::filesystem::weakly_canonical(Output, Code).string();
            auto It = Claimed.find(Code ? Output : Key);
            if (It != Claimed.end())
                throw EInvalidGraphic(
                    Format("%s is already written from %s", Output.c_str(), It->second.c_str()));
            // This check runs only when the output already exists. With -d dir and the inputs
            // a.gif and dir/a.gif, the output of a.gif is dir/a.gif, which is refused here. An
            // output that is the input itself is left for OptimizeOne to judge.
            if (std::optional<TFileId> Id = FileId(Output)) {
                auto Other = InputIds.find(*Id);
                if (Other != InputIds.end() && !SameFile(Other->second, Input))
                    throw EInvalidGraphic(Format("The output %s is the GIF %s of this batch: "
                                                 "nothing is written",
                                                 Output.c_str(), Other->second.c_str()));
            }
            const std::string Line = OptimizeOne(Input, Output, O);
            // An output is claimed only after a successful write, so a GIF that failed does not
            // block a later one with the same output.
            Claimed.emplace(Code ? Output : Key, Input);
            if (!O.Quiet) std::printf("%s\n", Line.c_str());
            // Flushing after each GIF makes its line appear at once, even when standard output is
            // a pipe.
            std::fflush(stdout);
        } catch (const std::bad_alloc&) {
            ++Failures;
            PrintFileError(Input, "Out of memory");
        } catch (const std::exception& E) {
            ++Failures;
            PrintFileError(Input, E.what());
        }
    }
    return Failures ? ExitFailed : ExitOk;
}

} // namespace mv::cli
