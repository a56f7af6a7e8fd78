#include "convert/SaveGIF.h"

#include "platform/core/Classes.h"

#include <algorithm>
#include <vector>

namespace mv {

namespace {

// A GIF image that is copied reports through its source's events (the copy takes them over
// for its duration): the save's own events go in front of the source's for that time, and the
// source gets its own back afterwards.
class TSourceEvents {
public:
    TSourceEvents(TGraphic* Source, const TProgressEvent& Progress, const TGIFWarning& Warning)
        : FSource(dynamic_cast<TGIFImage*>(Source)) {
        if (!FSource) return;
        FProgress = FSource->OnProgress;
        FWarning = FSource->OnWarningReport;
        FSource->OnProgress = [Progress, Own = FProgress](TObject* Sender, TProgressStage Stage,
                                                          uint8_t Percent, bool Redraw,
                                                          const TRect& R, const std::string& Msg) {
            Progress(Sender, Stage, Percent, Redraw, R, Msg);
            if (Own) Own(Sender, Stage, Percent, Redraw, R, Msg);
        };
        FSource->OnWarningReport = [Warning, Own = FWarning](TObject* Sender, uint8_t Severity,
                                                             const std::string& Message) {
            Warning(Sender, Severity, Message);
            if (Own) Own(Sender, Severity, Message);
        };
    }
    ~TSourceEvents() {
        if (!FSource) return;
        FSource->OnProgress = FProgress;
        FSource->OnWarningReport = FWarning;
    }
    TSourceEvents(const TSourceEvents&) = delete;
    TSourceEvents& operator=(const TSourceEvents&) = delete;

private:
    TGIFImage* FSource;
    TProgressEvent FProgress;
    TGIFWarning FWarning;
};

} // namespace

TSaveResult SaveAsGIF(TPicture& Picture, const std::string& FileName, const TSaveOptions& Options,
                      const TSaveEvents& Events) {
    TSaveResult Result;
    TSavePhase Phase = spScaling;
    auto Report = [&](TProgressStage Stage, uint8_t Percent, const std::string& Message) {
        if (Events.OnProgress) Events.OnProgress(Phase, Stage, Percent, Message);
    };
    const TProgressEvent Progress = [&](TObject*, TProgressStage Stage, uint8_t Percent, bool,
                                        const TRect&, const std::string& Message) {
        Report(Stage, Percent, Message);
    };
    // Warnings are gathered while a step runs and passed on once it is done, outside the
    // library's frames; with WarningsFail the first one then fails the save, before the
    // temporary file is renamed into place.
    std::vector<std::string> Warnings;
    const TGIFWarning Warning = [&](TObject*, uint8_t, const std::string& Message) {
        Warnings.push_back(Message);
    };
    auto PassWarnings = [&] {
        if (Warnings.empty()) return;
        const std::vector<std::string> Texts = std::move(Warnings);
        Warnings.clear();
        if (Events.OnWarning)
            for (const std::string& Text : Texts) Events.OnWarning(Text);
        if (Options.WarningsFail) throw EPictureWarning(Texts.front());
    };

    // Large pictures become a 640-pixel-wide 8-bit bitmap, which the picture then holds.
    TGraphic* Graphic = Picture.Graphic();
    if (Options.AutoResize && Graphic && QualifiesForResize(Graphic->Width(), Graphic->Height())) {
        Report(psStarting, 0, "");
        try {
            if (std::unique_ptr<TBitmap> Small = DownscaleForSave(Graphic, true, &Warnings)) {
                Picture.Bitmap()->Assign(Small.get());
                Result.Scaled = true;
            }
        } catch (...) {
            Report(psEnding, 0, "");
            throw;
        }
        Report(psEnding, 100, "");
        if (Result.Scaled && Events.OnScaled) Events.OnScaled();
        PassWarnings();
    }

    Phase = spConverting;
    TGIFImage GIF;
    GIF.ReductionMethod = Options.ReductionMethod;
    GIF.DitherKind = Options.DitherKind;
    GIF.PaletteBits = Options.PaletteBits;
    GIF.CompressionMethod = Options.CompressionMethod;
    GIF.OnProgress = Progress;
    GIF.OnWarningReport = Warning;
    {
        TSourceEvents Chained(Picture.Graphic(), Progress, Warning);
        Result.ColorsFrom = AssignForSave(GIF, Picture.Graphic(), &Warnings, Options.CodeAlongside);
    }
    // A copied GIF image leaves the copy without events.
    GIF.OnProgress = Progress;
    GIF.OnWarningReport = Warning;
    PassWarnings();

    // Written beside the target and renamed over it once complete: a failure leaves no
    // partial file and keeps the one that was there.
    Phase = spWriting;
    {
        TAtomicFileStream File(FileName);
        GIF.SaveToStream(File);
        Result.Bytes = File.Position();
        PassWarnings();
        File.Commit();
    }

    Result.Width = GIF.Width();
    Result.Height = GIF.Height();
    Result.Frames = GIF.Frames().Count();
    Result.CodedAlongside = Result.Frames == 1 && GIF.Frames().FrameAt(0)->WroteCodedData();
    Result.Colors = GIF.ScreenColorMap().Count();
    for (int i = 0; i < Result.Frames; ++i)
        Result.Colors = std::max(Result.Colors, GIF.Frames().FrameAt(i)->EffectiveMap().Count());
    return Result;
}

} // namespace mv
