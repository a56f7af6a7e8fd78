// morvellan-cli render: the pictures a GIF shows, frame by frame as the painter composes them
// (disposal, transparency, loop points), written as RGBA PNG files. Where the screen shows
// nothing of the image, the PNG is transparent.
#include "cli/Cli.h"

#include "gif/GIFImage.h"
#include "gif/render/GIFShownFrames.h"
#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/formats/PngWriter.h"

namespace mv::cli {

namespace {

// Writes one picture as Name; with --all every name is checked as it comes (OUT-001.png may be
// the GIF too).
void WritePng(const std::string& Input, const std::string& Name, const TShownFrame& F) {
    // Each name is checked as it is written, because numbered names are made only during playback.
    if (SameFile(Input, Name))
        throw EInvalidGraphic(
            Format("The output %s would write over the GIF itself", Name.c_str()));
    // The row stride is Width × 4 bytes, for four bytes per RGBA pixel.
    std::vector<uint8_t> Png =
        EncodePngRGBA(F.RGBA.data(), F.Width, F.Height, static_cast<size_t>(F.Width) * 4);
    TAtomicFileStream File(Name);
    File.WriteBuffer(Png.data(), static_cast<int64_t>(Png.size()));
    File.Commit();
}

} // namespace

// Arguments are checked first. The frame request is then validated against the loaded GIF before
// playback, and PlayShownFrames drives the writes through its callback. Every failure, usage
// errors aside, ends in one printed error and ExitFailed; PNGs already written are kept.
int RunRender(TArguments& Args) {
    std::string Input, Output;
    // FrameIndex -1 means --frame was not given; it becomes 0 below unless --all is used.
    int FrameIndex = -1, Passes = 1;
    bool All = false, PassesGiven = false, Quiet = false;
    while (!Args.AtEnd()) {
        bool IsOption;
        std::string A = Args.Next(IsOption);
        if (!IsOption) {
            if (A.empty()) continue;
            // A second positional argument is refused, since only one GIF is rendered.
            if (!Input.empty()) throw TUsageError{"render: one GIF at a time"};
            Input = A;
        } else if (A == "-h" || A == "--help") {
            std::fputs(HelpText, stdout);
            return ExitOk;
        } else if (A == "--frame" || A == "-f") {
            FrameIndex = ParseInt(A, Args.Value(A), 0, 1 << 30);
        } else if (A == "--all") {
            Args.NoValue(A);
            All = true;
        } else if (A == "--passes") {
            Passes = ParseInt(A, Args.Value(A), 1, 1000);
            PassesGiven = true;
        } else if (A == "-o" || A == "--output") {
            Output = Args.Value(A);
            if (Output.empty()) throw TUsageError{A + " needs a file name"};
        } else if (A == "-q" || A == "--quiet") {
            Args.NoValue(A);
            Quiet = true;
        } else {
            throw TUsageError{"render: unknown option " + A};
        }
    }
    if (Input.empty()) throw TUsageError{"render: no GIF given"};
    if (Output.empty()) throw TUsageError{"render: -o OUT.png is required"};
    if (All && FrameIndex >= 0)
        throw TUsageError{"render: --frame and --all cannot be used together"};
    // Without --all, only pass 1 is ever written, so --passes would have no effect.
    if (PassesGiven && !All) throw TUsageError{"render: --passes goes with --all"};
    if (!All && FrameIndex < 0) FrameIndex = 0;

    // --all: OUT-000.png, OUT-001.png, ... for the pictures in the order they are shown.
    const std::string Extension = ExtractFileExt(Output).empty() ? ".png" : ExtractFileExt(Output);
    const std::string Stem = ChangeFileExt(Output, "");
    auto NameOf = [&](int Shown) {
        // Without --all, every picture uses the Output name as given.
        return All ? Stem + Format("-%03d", Shown) + Extension : Output;
    };

    try {
        TGIFImage GIF;
        LoadGIFFile(GIF, Input, Quiet);
        const int Count = GIF.Frames().Count();
        if (Count == 0) throw EInvalidGraphic("The GIF has no frames");
        if (FrameIndex >= Count)
            throw EInvalidGraphic(Format("There is no frame %d: the GIF has %d frame%s (from 0)",
                                         FrameIndex, Count, Count == 1 ? "" : "s"));
        // An empty frame ends the painter's pass: the frames after it never show.
        if (GIF.Frames().FrameAt(0)->IsEmpty())
            throw EInvalidGraphic("The first frame has no pixels: nothing is shown");
        // Frames 1 through FrameIndex are scanned for an empty one. With --frame 5 and frame 3
        // empty, the error names frame 3 as the place where the animation stops.
        for (int i = 1; i <= FrameIndex; ++i) {
            if (!GIF.Frames().FrameAt(i)->IsEmpty()) continue;
            if (i == FrameIndex)
                throw EInvalidGraphic(Format("Frame %d has no pixels: it is never shown", i));
            throw EInvalidGraphic(Format("Frame %d is never shown: the animation stops at frame "
                                         "%d, which has no pixels",
                                         FrameIndex, i));
        }
        // The first name is checked before playback so that nothing is written when it collides;
        // later numbered names are checked in WritePng.
        if (SameFile(Input, NameOf(0)))
            throw EInvalidGraphic("The output would write over the GIF itself");

        int Shown = 0;
        bool Written = false;
        PlayShownFrames(GIF, Passes, [&](const TShownFrame& F) {
            // Returning true keeps playback going. Without --all, other frames and later passes
            // are skipped, and returning All (false) stops playback after the wanted frame. With
            // --all, every picture of every pass is written.
            if (!All && (F.Pass != 1 || F.FrameIndex != FrameIndex)) return true;
            const std::string Name = NameOf(Shown++);
            WritePng(Input, Name, F);
            Written = true;
            if (!Quiet) {
                const std::string Pass = Passes > 1 ? Format("pass %d, ", F.Pass) : "";
                std::printf("%s -> %s (%sframe %d, %d x %d, delay %d)\n", Input.c_str(),
                            Name.c_str(), Pass.c_str(), F.FrameIndex, F.Width, F.Height, F.Delay);
            }
            return All;
        });
        std::fflush(stdout);
        // Reached when playback ends without showing the asked frame.
        if (!Written) throw EInvalidGraphic(Format("Frame %d was not shown", FrameIndex));
    } catch (const std::bad_alloc&) {
        PrintFileError(Input, "Out of memory");
        return ExitFailed;
    } catch (const std::exception& E) {
        PrintFileError(Input, E.what());
        return ExitFailed;
    }
    return ExitOk;
}

} // namespace mv::cli
