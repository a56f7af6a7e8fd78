#include "gif/render/GIFShownFrames.h"

#include "gif/render/GIFPainter.h"
#include "platform/core/SysUtils.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

namespace mv {

namespace {

// A color that no entry of any color map of the image holds, and that is not black (what an
// index beyond a map shows): where the screen keeps it, nothing of the image was drawn.
TColor KeyColor(const TGIFImage& Image) {
    std::unordered_set<uint32_t> Taken{0};
    auto Take = [&](const TGIFColorMap& Map) {
        const uint8_t* T = Map.Triples();
        for (int32_t i = 0; T && i < Map.Count(); ++i)
            Taken.insert(uint32_t{T[i * 3]} | uint32_t{T[i * 3 + 1]} << 8 |
                         uint32_t{T[i * 3 + 2]} << 16);
    };
    Take(Image.ScreenColorMap());
    for (int i = 0; i < Image.Frames().Count(); ++i) Take(Image.Frames().FrameAt(i)->LocalMap());
    // At most 256 x (frames + 1) colors are taken: a walk over distinct colors finds a free
    // one within that many steps.
    uint32_t C = 0x00FE01FD;
    while (Taken.count(C)) C = (C + 0x000B0705) & 0x00FFFFFF;
    return static_cast<TColor>(C);
}

// The painter's clock, replaced for a run: every wait passes at once. The window's message
// dispatch is left out meanwhile, as nothing waits.
class TNoWaiting {
public:
    TNoWaiting() : FSaved(GIFPainterTiming()), FSavedMessages(GIFProcessMessages) {
        TGIFPainterTiming& T = GIFPainterTiming();
        T.Now = [this] { return FClock; };
        T.Sleep = [this](uint32_t Ms) { FClock += Ms; };
        T.WaitWake = [this](TEvent&, uint32_t Ms) {
            FClock += Ms;
            return false;
        };
        GIFProcessMessages = nullptr;
    }
    ~TNoWaiting() {
        GIFPainterTiming() = FSaved;
        GIFProcessMessages = FSavedMessages;
    }
    TNoWaiting(const TNoWaiting&) = delete;
    TNoWaiting& operator=(const TNoWaiting&) = delete;

private:
    TGIFPainterTiming FSaved;
    bool (*FSavedMessages)();
    uint32_t FClock = 0;
};

// The image's paint events, put back when the run ends.
struct TSavedEvents {
    TGIFImage& Image;
    TNotifyEvent Start, Due, Shown, Repeat, End;
    explicit TSavedEvents(TGIFImage& AImage)
        : Image(AImage), Start(AImage.OnAnimationStart), Due(AImage.OnFrameDue),
          Shown(AImage.OnFrameShown), Repeat(AImage.OnLoopRepeat), End(AImage.OnAnimationEnd) {
        Image.OnAnimationStart = nullptr;
        Image.OnFrameDue = nullptr;
        Image.OnAnimationEnd = nullptr;
    }
    ~TSavedEvents() {
        Image.OnAnimationStart = Start;
        Image.OnFrameDue = Due;
        Image.OnFrameShown = Shown;
        Image.OnLoopRepeat = Repeat;
        Image.OnAnimationEnd = End;
    }
};

} // namespace

int GIFPassCount(const TGIFImage& Image) {
    for (int f = 0; f < Image.Frames().Count(); ++f) {
        TGIFSubImage* Frame = Image.Frames().FrameAt(f);
        if (Frame->IsEmpty()) break;
        TGIFExtensionList& List = Frame->ExtensionList();
        for (int e = 0; e < List.Count(); ++e)
            if (auto* Loop = dynamic_cast<TGIFAppExtNSLoop*>(List.ExtensionAt(e)))
                return Loop->FLoopCount;
    }
    return 1;
}

void PlayShownFrames(TGIFImage& Image, int MaxPasses,
                     const std::function<bool(const TShownFrame&)>& Visit, bool WithNext) {
    const int32_t W = Image.Width(), H = Image.Height();
    if (W <= 0 || H <= 0)
        throw EInvalidGraphic(
            Format("The logical screen is %d x %d pixels: there is nothing to show", W, H));
    if (int64_t{W} * H > MaxShownScreenPixels)
        throw EInvalidGraphic(Format("The logical screen is %d x %d pixels: more than the %lld "
                                     "pixels whose pictures are taken",
                                     W, H, static_cast<long long>(MaxShownScreenPixels)));
    // An empty first frame ends the first pass at once: nothing is ever shown (and a
    // painter told to repeat would start pass after pass without end).
    if (Image.Empty() || MaxPasses <= 0 || Image.Frames().FrameAt(0)->IsEmpty()) return;
    const int Played = GIFPassCount(Image);
    const int Passes = Played == 0 ? MaxPasses : std::min(MaxPasses, Played);

    const TColor Key = KeyColor(Image);
    const uint8_t KeyR = static_cast<uint8_t>(Key), KeyG = static_cast<uint8_t>(Key >> 8),
                  KeyB = static_cast<uint8_t>(Key >> 16);
    TBitmap Target(W, H, pf32bit);
    Target.Canvas().Brush().SetColor(Key);
    Target.Canvas().FillRect(TRect{0, 0, W, H});

    TShownFrame Shown;
    Shown.Width = W;
    Shown.Height = H;
    Shown.RGBA.resize(static_cast<size_t>(W) * H * 4);
    TSavedEvents Saved(Image);
    Image.OnLoopRepeat = [&](TObject* Sender) {
        if (++Shown.Pass > Passes) static_cast<TGIFPainter*>(Sender)->Cancel();
    };
    // The pixels of a 32-bit bitmap as RGBA, the key color as nothing.
    auto TakePixels = [&](TBitmap& From, std::vector<uint8_t>& Into) {
        Into.resize(static_cast<size_t>(W) * H * 4);
        for (int32_t Y = 0; Y < H; ++Y) {
            const auto* Row = static_cast<const uint8_t*>(From.ScanLine(Y));
            uint8_t* Out = Into.data() + static_cast<size_t>(Y) * W * 4;
            for (int32_t X = 0; X < W; ++X, Row += 4, Out += 4) {
                if (Row[0] == KeyB && Row[1] == KeyG && Row[2] == KeyR) {
                    Out[0] = Out[1] = Out[2] = Out[3] = 0;
                } else {
                    Out[0] = Row[2];
                    Out[1] = Row[1];
                    Out[2] = Row[0];
                    Out[3] = 255;
                }
            }
        }
    };
    std::unique_ptr<TBitmap> Scene;
    Image.OnFrameShown = [&](TObject* Sender) {
        auto* Painter = static_cast<TGIFPainter*>(Sender);
        Shown.FrameIndex = Painter->FrameIndex;
        Shown.Delay = GIFFrameDelay(*Image.Frames().FrameAt(Painter->FrameIndex), true);
        TakePixels(Target, Shown.RGBA);
        if (WithNext) {
            // The painter keeps the screen as the next frame finds it in its scene buffer
            // when the frames restore anything; otherwise that is the target itself.
            if (Painter->SceneBuffer) {
                if (!Scene) Scene = std::make_unique<TBitmap>(W, H, pf32bit);
                Scene->Canvas().SetCopyMode(cmSrcCopy);
                Scene->Canvas().CopyRect(TRect{0, 0, W, H}, Painter->SceneBuffer->Canvas(),
                                         TRect{0, 0, W, H});
                TakePixels(*Scene, Shown.NextRGBA);
            } else {
                Shown.NextRGBA = Shown.RGBA;
            }
        }
        if (!Visit(Shown)) Painter->Cancel();
    };
    TNoWaiting Clock;
    // Without a thread the painter runs to its end inside StartPainter. Its options are the
    // default ones but for the thread, and it repeats until stopped here.
    Image.StartPainter(nullptr, Target.Canvas(), TRect{0, 0, W, H},
                       paTransparent | paAnimate | paRepeat | paRepeatForever);
}

} // namespace mv
