// morvellan-cli convert: pictures to one-frame GIFs with the window's save conversion.
#include "cli/Cli.h"

#include "cli/ConvertClean.h"
#include "cli/FilesFrom.h"
#include "cli/Progress.h"
#include "convert/PictureFiles.h"
#include "convert/SaveGIF.h"
#include "gif/GIFBase.h"
#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace mv::cli {

namespace {

struct TConvertOptions {
    std::string Output;    // -o
    std::string Directory; // -d
    TSaveOptions Save;     // --no-resize, --reduction, --dither, --palette-bits, --compression
    TCleanArguments Clean; // --clean and its options
    int Jobs = 0;          // 0: all cores
    bool Quiet = false;
    bool Strict = false; // warnings about damaged input fail the picture
    // The color options given, in the order of the help: only a reduction uses them.
    std::vector<std::string> ColorOptions;
};

template <class T>
T Pick(const std::string& Option, const std::string& Text,
       const std::vector<std::pair<const char*, T>>& Names) {
    for (const auto& [Name, Value] : Names)
        if (Text == Name) return Value;
    std::string Known;
    for (const auto& [Name, Value] : Names) {
        if (!Known.empty()) Known += '|';
        Known += Name;
    }
    throw TUsageError{Option + " wants one of " + Known + ", not \"" + Text + "\""};
}

const std::vector<std::pair<const char*, TReductionMethod>> ReductionNames = {
    {"none", rdNone},
    {"system20", rdSystem20},
    {"halftone", rdHalftone},
    {"system-gray", rdSystemGray},
    {"monochrome", rdMonochrome},
    {"gray256", rdGray256},
    {"netscape216", rdNetscape216},
    {"octree", rdOctree},
    {"octree-system", rdOctreeSystem},
};
const std::vector<std::pair<const char*, TDitherKind>> DitherNames = {
    {"nearest", dkNearest}, {"floyd-steinberg", dkFloydSteinberg},
    {"stucki", dkStucki},   {"sierra", dkSierra},
    {"jajuni", dkJaJuNi},   {"steve-arche", dkSteveArche},
    {"burkes", dkBurkes},
};
const std::vector<std::pair<const char*, TGIFCompressionMethod>> CompressionNames = {
    {"lzw", cpLZW}, {"rle", cpRunLength}};

// The output of Picture: its file name with the extension changed to ".gif" (".png" for
// --clean --format png), in the directory asked for or beside the picture; -o names it outright
// (extension changed too).
std::string OutputName(const std::string& Picture, const TConvertOptions& O) {
    const char* Ext = OutputExtension(O.Clean);
    if (!O.Output.empty())
        return ExtractFilePath(O.Output) + ChangeFileExt(ExtractFileName(O.Output), Ext);
    std::string Dir = O.Directory.empty() ? ExtractFilePath(Picture) : O.Directory;
    if (!Dir.empty() && Dir.back() != '/') Dir += '/';
    return Dir + ChangeFileExt(ExtractFileName(Picture), Ext);
}

struct TOutcome {
    bool Ok = false;
    std::string Text;                  // the line, or the error message
    std::vector<std::string> Warnings; // about damaged input, printed before it
    TSaveColors ColorsFrom = scReduced;
    bool Scaled = false;
};

TOutcome Failed(std::string Message) {
    TOutcome R;
    R.Text = std::move(Message);
    return R;
}

// Converts one picture and writes it into R: the line to print, or the warnings it gave up to
// a failure (which then propagates). Alone: no other picture is converted meanwhile, so a
// large one may use a second core.
void ConvertOne(const std::string& Picture, const std::string& Output, const TConvertOptions& O,
                bool Alone, TOutcome& R) {
    // With --strict the first warning fails the picture before anything is written.
    std::vector<std::string> Failing;
    const TPictureWarning Warn = [&](const std::string& Message) {
        (O.Strict ? Failing : R.Warnings).push_back(Message);
    };
    TPicture Source;
    OpenPicture(Source, Picture, Warn, false);
    if (!Failing.empty()) throw EPictureWarning(Failing.front());
    TSaveOptions Save = O.Save;
    Save.WarningsFail = O.Strict;
    Save.CodeAlongside = Alone;
    TSaveEvents Events;
    Events.OnWarning = Warn;
    const TSaveResult Saved = O.Clean.Clean ? SaveCleanSeal(Source, Output, O.Clean.Save)
                                            : SaveAsGIF(Source, Output, Save, Events);
    R.Ok = true;
    R.Text = Format("%s -> %s (%d x %d, %d colors)", Picture.c_str(), Output.c_str(), Saved.Width,
                    Saved.Height, Saved.Colors);
    R.ColorsFrom = Saved.ColorsFrom;
    R.Scaled = Saved.Scaled;
}

// What an error says, with what to do where the message alone does not tell it.
std::string ErrorText(const std::exception& E, const std::string& Picture,
                      const TConvertOptions& O) {
    if (dynamic_cast<const EPictureWarning*>(&E))
        return Format("Refused with --strict: %s", E.what());
    if (O.Save.ReductionMethod == rdNone && std::string(E.what()) == gifmsg::ColorTableOverflow)
        return Format("%s: %s has more than 256 colors, which --reduction none keeps as they "
                      "are; use a reduction (--reduction netscape216, octree, ...)",
                      E.what(), ExtractFileName(Picture).c_str());
    return E.what();
}

// Why the color options did nothing for a picture written, or null when they were used.
const char* NoEffectReason(const TOutcome& R) {
    if (R.Scaled) return "the picture was scaled into the 8-bit halftone palette; add --no-resize";
    if (R.ColorsFrom == scCopied) return "the picture is a GIF, copied frame by frame";
    if (R.ColorsFrom == scIndexed)
        return "the picture has 8 bits per pixel or fewer and keeps its own colors";
    return nullptr;
}

// "--reduction", "--reduction and --dither", "--reduction, --dither and --palette-bits".
std::string JoinOptions(const std::vector<std::string>& Names) {
    std::string Text;
    for (size_t i = 0; i < Names.size(); ++i) {
        if (i > 0) Text += i + 1 == Names.size() ? " and " : ", ";
        Text += Names[i];
    }
    return Text;
}

// A name for comparing outputs: two names of one file (a.gif and ./a.gif, a link to a
// directory) give the same.
std::string OutputKey(const std::string& Name) {
    std::error_code Code;
    std::filesystem::path P = std::filesystem::weakly_canonical(Name, Code);
    return Code ? Name : P.string();
}

// The cores this process may run on (its affinity mask, which a container or taskset may
// narrow), at least 1.
size_t UsableCores() {
#if defined(__linux__)
    cpu_set_t Set;
    if (sched_getaffinity(0, sizeof Set, &Set) == 0 && CPU_COUNT(&Set) > 0)
        return static_cast<size_t>(CPU_COUNT(&Set));
#endif
    return std::max<size_t>(1, std::thread::hardware_concurrency());
}

// The plain conversion's color settings do nothing for the clean-up, which makes its own
// table of ink shades: said once, before any picture.
void WarnIdleWithClean(const bool (&Given)[3]) {
    const char* const Names[3] = {"--reduction", "--dither", "--palette-bits"};
    for (int k = 0; k < 3; ++k)
        if (Given[k])
            std::fprintf(stderr,
                         "%s: warning: %s has no effect with --clean: the clean-up makes its own "
                         "table of ink shades\n",
                         ProgramName, Names[k]);
}

} // namespace

int RunConvert(TArguments& Args) {
    TConvertOptions O;
    std::vector<std::string> Pictures;
    TFileLists Lists;
    bool ColorOptionsGiven[3] = {}; // --reduction, --dither, --palette-bits
    while (!Args.AtEnd()) {
        bool IsOption;
        std::string A = Args.Next(IsOption);
        if (!IsOption) {
            if (!A.empty()) Pictures.push_back(A);
            continue;
        }
        if (A == "-h" || A == "--help") {
            std::fputs(HelpText, stdout);
            return ExitOk;
        }
        if (A == "-o" || A == "--output") {
            O.Output = Args.Value(A);
            if (O.Output.empty()) throw TUsageError{A + " needs a file name"};
        } else if (A == "-d" || A == "--directory") {
            O.Directory = Args.Value(A);
            if (O.Directory.empty()) throw TUsageError{A + " needs a directory"};
        } else if (A == "--no-resize") {
            Args.NoValue(A);
            O.Save.AutoResize = false;
        } else if (A == "--reduction") {
            O.Save.ReductionMethod = Pick(A, Args.Value(A), ReductionNames);
            ColorOptionsGiven[0] = true;
        } else if (A == "--dither") {
            O.Save.DitherKind = Pick(A, Args.Value(A), DitherNames);
            ColorOptionsGiven[1] = true;
        } else if (A == "--palette-bits") {
            O.Save.PaletteBits = ParseInt(A, Args.Value(A), 1, 8);
            ColorOptionsGiven[2] = true;
        } else if (A == "--compression") {
            O.Save.CompressionMethod = Pick(A, Args.Value(A), CompressionNames);
        } else if (A == "-j" || A == "--jobs") {
            O.Jobs = ParseInt(A, Args.Value(A), 1, 1024);
        } else if (A == "--files-from") {
            Lists.Read(Args.Value(A), Pictures);
        } else if (A == "-q" || A == "--quiet") {
            Args.NoValue(A);
            O.Quiet = true;
        } else if (A == "--strict") {
            Args.NoValue(A);
            O.Strict = true;
        } else if (ReadCleanOption(A, Args, O.Clean)) {
            // --clean and its options
        } else {
            throw TUsageError{"convert: unknown option " + A};
        }
    }
    if (Pictures.empty()) {
        if (Lists.Given()) return ExitOk; // an empty list is an empty batch
        throw TUsageError{"convert: no PICTURE given"};
    }
    if (!O.Output.empty() && Pictures.size() > 1)
        throw TUsageError{"convert: --output names one output, but " +
                          std::to_string(Pictures.size()) + " pictures were given"};
    if (!O.Output.empty() && !O.Directory.empty())
        throw TUsageError{"convert: --output and --directory cannot be used together"};
    CheckCleanArguments(O.Clean);
    if (O.Clean.Clean) {
        O.Clean.Save.AutoResize = O.Save.AutoResize;
        O.Clean.Save.CompressionMethod = O.Save.CompressionMethod;
        if (!O.Quiet) WarnIdleWithClean(ColorOptionsGiven);
        for (bool& Given : ColorOptionsGiven) Given = false; // said; not again per picture
    }

    // Options that can do nothing whatever the pictures: said once, before any picture.
    std::vector<std::string> RunWarnings;
    if (ColorOptionsGiven[2] && O.Save.ReductionMethod != rdOctree) {
        RunWarnings.push_back("--palette-bits has no effect: it sets the colors of --reduction "
                              "octree only");
        ColorOptionsGiven[2] = false;
    }
    if (ColorOptionsGiven[1] && O.Save.ReductionMethod == rdNone) {
        RunWarnings.push_back("--dither has no effect: --reduction none keeps the colors as "
                              "they are");
        ColorOptionsGiven[1] = false;
    }
    const char* const ColorOptionNames[3] = {"--reduction", "--dither", "--palette-bits"};
    for (int k = 0; k < 3; ++k)
        if (ColorOptionsGiven[k]) O.ColorOptions.push_back(ColorOptionNames[k]);
    if (!O.Quiet)
        for (const std::string& W : RunWarnings)
            std::fprintf(stderr, "%s: %s\n", ProgramName, W.c_str());

    const size_t N = Pictures.size();
    std::vector<std::string> Outputs(N);
    std::vector<std::optional<TOutcome>> Outcomes(N);
    // The directory of -d is made when missing; when it cannot be, no picture can be written.
    std::string DirectoryError;
    if (!O.Directory.empty()) {
        std::error_code Code;
        std::filesystem::create_directories(O.Directory, Code);
        if (Code)
            DirectoryError = Format("Cannot create directory \"%s\": %s", O.Directory.c_str(),
                                    Code.message().c_str());
    }
    // No output may be a picture of the batch (its own or another's), by whatever name or
    // link it is reached.
    std::map<TFileId, size_t> PictureIds;
    for (size_t i = 0; i < N; ++i)
        if (std::optional<TFileId> Id = FileId(Pictures[i])) PictureIds.emplace(*Id, i);
    // Pictures that would write the same file (a.jpg and a.bmp) are tried in their order, one
    // after another, until one is written; the ones after it are refused as already written
    // from it. So the result does not depend on which picture finishes first.
    std::map<std::string, size_t> GroupOf;
    std::vector<std::vector<size_t>> Work;
    for (size_t i = 0; i < N; ++i) {
        Outputs[i] = OutputName(Pictures[i], O);
        if (!DirectoryError.empty()) {
            Outcomes[i] = Failed(DirectoryError);
            continue;
        }
        if (std::optional<TFileId> Id = FileId(Outputs[i])) {
            auto It = PictureIds.find(*Id);
            if (It != PictureIds.end()) {
                Outcomes[i] =
                    Failed(It->second == i || SameFile(Pictures[It->second], Pictures[i])
                               ? Format("The output %s is the picture itself: nothing "
                                        "is written (name another with -o or -d)",
                                        Outputs[i].c_str())
                               : Format("The output %s is the picture %s of this "
                                        "batch: nothing is written",
                                        Outputs[i].c_str(), Pictures[It->second].c_str()));
                continue;
            }
        }
        auto [It, New] = GroupOf.emplace(OutputKey(Outputs[i]), Work.size());
        if (New) Work.emplace_back();
        Work[It->second].push_back(i);
    }

    std::mutex Lock;
    TProgress Progress(N, TProgress::Wanted(N, O.Quiet));
    size_t NextToPrint = 0;
    int Failures = 0;
    // A warning about options that did nothing, once per run for each reason.
    std::set<std::string> ReasonsSaid;
    // Results are printed in the order of the pictures, each as soon as those before it are.
    auto Publish = [&](size_t i, TOutcome R) {
        std::lock_guard<std::mutex> Guard(Lock);
        Outcomes[i] = std::move(R);
        while (NextToPrint < N && Outcomes[NextToPrint]) {
            const TOutcome& Done = *Outcomes[NextToPrint];
            const std::string& Picture = Pictures[NextToPrint];
            if (!O.Quiet && (!Done.Warnings.empty() || Done.Ok)) {
                const char* Reason =
                    Done.Ok && !O.ColorOptions.empty() ? NoEffectReason(Done) : nullptr;
                const bool SayReason = Reason && ReasonsSaid.insert(Reason).second;
                if (!Done.Warnings.empty() || SayReason) {
                    std::fflush(stdout);
                    Progress.BeforeOutput(stderr);
                }
                for (const std::string& W : Done.Warnings) PrintFileWarning(Picture, W);
                if (SayReason)
                    PrintFileError(Picture, JoinOptions(O.ColorOptions) +
                                                (O.ColorOptions.size() == 1 ? " has" : " have") +
                                                " no effect: " + Reason);
            }
            if (Done.Ok) {
                if (!O.Quiet) {
                    Progress.BeforeOutput(stdout);
                    std::printf("%s\n", Done.Text.c_str());
                }
            } else {
                ++Failures;
                std::fflush(stdout);
                Progress.BeforeOutput(stderr);
                PrintFileError(Picture, Done.Text);
            }
            ++NextToPrint;
        }
        std::fflush(stdout);
        Progress.Step();
    };
    for (size_t i = 0; i < N; ++i)
        if (Outcomes[i]) Publish(i, *Outcomes[i]);

    size_t Jobs = O.Jobs > 0 ? static_cast<size_t>(O.Jobs) : UsableCores();
    Jobs = std::min(Jobs, Work.size());
    // A picture converted by itself may take a second core, when there is one.
    const bool Alone = Jobs <= 1 && UsableCores() > 1;
    std::atomic<size_t> Next{0};
    auto Worker = [&] {
        for (size_t k; (k = Next.fetch_add(1)) < Work.size();) {
            std::optional<size_t> WrittenBy;
            for (size_t i : Work[k]) {
                TOutcome R;
                if (WrittenBy) {
                    R.Text = Format("%s is already written from %s", Outputs[i].c_str(),
                                    Pictures[*WrittenBy].c_str());
                } else {
                    try {
                        ConvertOne(Pictures[i], Outputs[i], O, Alone, R);
                        WrittenBy = i;
                    } catch (const std::bad_alloc&) {
                        R.Ok = false;
                        R.Text = "Out of memory";
                    } catch (const std::exception& E) {
                        R.Ok = false;
                        R.Text = ErrorText(E, Pictures[i], O);
                    }
                }
                Publish(i, std::move(R));
            }
        }
    };
    // Clean-ups running side by side share the cores rather than each taking them all.
    if (O.Clean.Clean)
        SetCleanThreads(
            static_cast<int>(std::max<size_t>(1, UsableCores() / std::max<size_t>(1, Jobs))));
    if (Jobs <= 1) {
        Worker();
    } else {
        std::vector<std::thread> Threads;
        for (size_t t = 0; t < Jobs; ++t) Threads.emplace_back(Worker);
        for (auto& T : Threads) T.join();
    }
    return Failures ? ExitFailed : ExitOk;
}

} // namespace mv::cli
