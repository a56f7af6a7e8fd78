/*
 * Implements the GIF document: loading and saving a whole stream as header, frames and trailer,
 * deep copies and conversions from other graphics, resizing the logical screen, the cached
 * palette, the painter list, clipboard import, and registering the class before main. Two locks
 * work together. FGate's lock guards the painter list and the active painter, and FRenderLock
 * guards the composite bitmap and the palette. Most changes go through DropCompositeBitmap, which
 * asks the active painter to stop and frees the bitmap under the render lock. MakeEmpty stops
 * every painter before any frame is freed.
 */
#include "gif/GIFImage.h"

#include "platform/core/SysUtils.h"
#include "platform/core/Threads.h"

#if __has_include("platform/formats/Jpeg.h")
#include "platform/formats/Jpeg.h"
#define MV_HAVE_JPEG_FORMAT 1
#else
#define MV_HAVE_JPEG_FORMAT 0
#endif

#include <algorithm>
#include <thread>

namespace mv {

// Stays 0 until start-up registers the format; LoadFromClipboardFormat never treats format 0 as
// GIF data.
uint16_t GIFClipboardFormat = 0;
bool PaletteDisplay = false;
// When null, the painter stops fall back to CheckSynchronize.
bool (*GIFCheckSynchronize)() = nullptr;

namespace {

const TRect NoRect{0, 0, 0, 0};

// Runs Body between a psStarting and a psEnding report: 100 percent on success, 0 percent
// while an exception passes.
template <class Fn>
void WithProgress(TGIFImage& Image, const char* Message, bool EndRedraw, Fn&& Body) {
    Image.Progress(&Image, psStarting, 0, false, NoRect, Message);
    try {
        Body();
    } catch (...) {
        Image.Progress(&Image, psEnding, 0, EndRedraw, NoRect, Message);
        // The ending report (0 percent) is sent first, then the exception goes on to the caller.
        throw;
    }
    Image.Progress(&Image, psEnding, 100, EndRedraw, NoRect, Message);
}

// Whether Object is a bitmap the image owns: its composite bitmap or a frame's rendering.
bool OwnsBitmap(const TGIFImage& Image, const TPersistent* Object) {
    if (Object == Image.CompositeBitmapIfAny()) return true;
    for (int i = 0; i < Image.Frames().Count(); ++i)
        if (Object == Image.Frames().FrameAt(i)->Rendered()) return true;
    return false;
}

} // namespace

void ReportImageWarning(TGIFImage* Image, TObject* Sender, uint8_t Severity,
                        const std::string& Message) {
    Image->ReportWarning(Sender, Severity, Message);
}

TGIFImage::TGIFImage()
    : FFrames(std::make_unique<TGIFImageList>(this)),
      FScreenHeader(std::make_unique<TGIFHeader>(this)) {
    // Runs after every member, FGate included, is built, since MakeEmpty stops painters through
    // it.
    MakeEmpty();
}

TGIFImage::~TGIFImage() {
    {
        std::lock_guard<std::recursive_mutex> Guard(FGate->Lock);
        // Marked gone under the lock before the painters stop, so drawing calls that share the
        // gate see it from now on.
        FGate->Alive = false;
    }
    StopAllPainters();
    {
        std::lock_guard<std::recursive_mutex> Guard(FGate->Lock);
        // The painters still listed are told to forget the image, newest first, and the list is
        // cleared, so none reaches the image afterwards.
        for (auto It = FPainters.rbegin(); It != FPainters.rend(); ++It) (*It)->ForgetImage();
        FPainters.clear();
        FActivePainter = nullptr;
    }
    MakeEmpty();
    // The parts go in this order while the rest of the image still stands: the global map's
    // change notice reaches the image's palette.
    FFrames.reset();
    FScreenHeader.reset();
}

void TGIFImage::ReportWarning(TObject* Sender, uint8_t Severity, const std::string& Message) {
    if (OnWarningReport) OnWarningReport(Sender, Severity, Message);
}

void TGIFImage::MakeEmpty() {
    // Painters go first: they read the frames and the bitmap that the next steps free.
    StopAllPainters();
    DropCompositeBitmap();
    FFrames->DeleteAll();
    FScreenHeader->ColorMap().MakeEmpty();
    FScreenHeader->Screen().LogicalHeight = 0;
    FScreenHeader->Screen().LogicalWidth = 0;
    // Recomputes the flag byte so it matches the now empty global map.
    FScreenHeader->UpdateFlags();
    // The composite bitmap is already gone, so this only clears the cached palette and sends no
    // change notice.
    SetPalette(nullptr);
    FLoadedPixelBytes = 0;
    FUnbackedPixels = 0;
}

int TGIFImage::AddFrame(TPersistent* Source) {
    if (auto* Frame = dynamic_cast<TGIFSubImage*>(Source)) {
        // The raw pointer is wrapped, so the image owns the frame from here on.
        return AddFrame(std::unique_ptr<TGIFSubImage>(Frame));
    }
    if (auto* Graphic = dynamic_cast<TGraphic*>(Source)) {
        auto Frame = std::make_unique<TGIFSubImage>(this);
        Frame->Assign(Graphic);
        return AddFrame(std::move(Frame));
    }
    RaiseGIFError(gifmsg::UnsupportedClass);
}

int TGIFImage::AddFrame(std::unique_ptr<TGIFSubImage> Frame) {
    // A frame that is already listed (here or in the image it was made for) is moved.
    if (Frame->Image()) Frame->Image()->Frames().Detach(Frame.get());
    // Reparents the frame to this image before it is listed here.
    Frame->Reparent(this);
    int Index;
    {
        // A painter thread looks the frames up under the render lock while it plays.
        std::lock_guard<std::recursive_mutex> Guard(RenderLock());
        Index = FFrames->Append(std::move(Frame));
    }
    // The composite shows the old set of frames; dropping it makes the next request build it
    // afresh.
    DropCompositeBitmap();
    Changed(this);
    return Index;
}

TGIFRevision TGIFImage::RequiredVersion() {
    TGIFRevision Result = grNone;
    for (int i = 0; i < FFrames->Count(); ++i) {
        TGIFRevision R = FFrames->FrameAt(i)->RequiredVersion();
        if (R > Result) Result = R;
        // No revision ranks above gr89a, so the scan stops there. For example, frames of 87a, 89a,
        // 87a end after the second.
        if (Result == gr89a) break;
    }
    return Result;
}

int32_t TGIFImage::ResolutionBits() const {
    int32_t Result = FScreenHeader->ResolutionBits();
    for (int i = 0; i < FFrames->Count(); ++i)
        Result = std::max(Result, FFrames->FrameAt(i)->ResolutionBits());
    return Result;
}

int32_t TGIFImage::IndexBits() const {
    int32_t Result = FScreenHeader->IndexBits();
    for (int i = 0; i < FFrames->Count(); ++i)
        Result = std::max(Result, FFrames->FrameAt(i)->IndexBits());
    return Result;
}

bool TGIFImage::ShouldDither() const {
    // Dithers only when paDither is set, and, with paAutoDither, only on a palette display. The
    // defaults (0x060F) set both flags, so by default dithering happens only on screens of 8 bits
    // or fewer.
    return (PaintOptions & paDither) && (!(PaintOptions & paAutoDither) || PaletteDisplay);
}

void TGIFImage::SaveToStream(TStream& Stream) {
    WithProgress(*this, gifmsg::Saving, true, [&] {
        FScreenHeader->SaveToStream(Stream);
        FFrames->SaveToStream(Stream);
        TGIFTrailer Trailer(this);
        Trailer.SaveToStream(Stream);
    });
}

void TGIFImage::LoadFromStream(TStream& Stream) {
    WithProgress(*this, gifmsg::Loading, true, [&] {
        // Emptied inside the progress bracket; Start is taken afterwards, since emptying does not
        // move the stream.
        MakeEmpty();
        int64_t Start = Stream.Position();
        try {
            FScreenHeader->LoadFromStream(Stream);
            FFrames->LoadFromStream(Stream, this);
            TGIFTrailer Trailer(this);
            Trailer.LoadFromStream(Stream);
        } catch (...) {
            // The frames read so far stay.
            Stream.SetPosition(Start);
            throw;
        }
    });
}

void TGIFImage::WriteData(TStream& Stream) {
    SaveToStream(Stream);
}

void TGIFImage::ReadData(TStream& Stream) {
    LoadFromStream(Stream);
}

void TGIFImage::Assign(TPersistent* Source) {
    if (Source == this) return;
    if (Source == nullptr) {
        MakeEmpty();
        return;
    }
    if (auto* Other = dynamic_cast<TGIFImage*>(Source)) {
        MakeEmpty();
        // The handlers are copied before the bracket opens, so the copy's progress reaches the
        // source's progress handler.
        OnProgress = Other->OnProgress;
        OnWarningReport = Other->OnWarningReport;
        try {
            WithProgress(*this, gifmsg::Copying, false, [&] {
                FScreenHeader->Assign(&Other->ScreenHeader());
                PainterPriority = Other->PainterPriority;
                BackdropColor = Other->BackdropColor;
                PaintOptions = Other->PaintOptions;
                ReductionMethod = Other->ReductionMethod;
                DitherKind = Other->DitherKind;
                OnWarningReport = Other->OnWarningReport;
                OnAnimationStart = Other->OnAnimationStart;
                OnFrameDue = Other->OnFrameDue;
                OnFrameShown = Other->OnFrameShown;
                OnLoopRepeat = Other->OnLoopRepeat;
                OnAnimationEnd = Other->OnAnimationEnd;
                int N = Other->Frames().Count();
                for (int i = 0; i < N; ++i) {
                    auto Frame = std::make_unique<TGIFSubImage>(this);
                    Frame->Assign(Other->Frames().FrameAt(i));
                    AddFrame(std::move(Frame));
                    // Percent done after each frame: with 4 frames the reports are 25, 50, 75 and
                    // 100.
                    Progress(this, psRunning, static_cast<uint8_t>(MulDiv(i + 1, 100, N)), false,
                             NoRect, gifmsg::Copying);
                }
            });
        } catch (...) {
            // Both handlers are cleared whether or not the copy succeeds.
            OnWarningReport = nullptr;
            OnProgress = nullptr;
            throw;
        }
        OnWarningReport = nullptr;
        OnProgress = nullptr;
        return;
    }
    // Any other object becomes a one-frame image through the frame's assignment; what the
    // frame cannot take falls back to the platform's generic assignment. A bitmap that this
    // image owns (its composite bitmap, a frame's rendering) would be freed by emptying the
    // image: a copy of it is assigned instead.
    if (OwnsBitmap(*this, Source)) {
        // The copy is not owned by this image, so the nested Assign takes the ordinary path and
        // empties the image safely.
        TBitmap Copy;
        Copy.Assign(Source);
        Assign(&Copy);
        return;
    }
    MakeEmpty();
    auto Frame = std::make_unique<TGIFSubImage>(this);
    try {
        Frame->Assign(Source);
        AddFrame(std::move(Frame));
    } catch (const EConvertError&) {
        // On a conversion error the half-made frame is freed, and the platform's assignment is
        // tried on an image that is already empty.
        Frame.reset();
        TGraphic::Assign(Source);
    }
}

void TGIFImage::TakeBitmap(std::unique_ptr<TBitmap> Source) {
    const TPixelFormat Format = Source ? Source->PixelFormat() : pfDevice;
    // Only an indexed bitmap (1, 4 or 8 bits) without transparency that the image does not own is
    // taken over. A null source empties the image through Assign, and a 24-bit bitmap is copied.
    if (!Source || Source->Transparent() || OwnsBitmap(*this, Source.get()) ||
        (Format != pf1bit && Format != pf4bit && Format != pf8bit)) {
        Assign(Source.get());
        return;
    }
    MakeEmpty();
    auto Frame = std::make_unique<TGIFSubImage>(this);
    Frame->TakeBitmap(std::move(Source));
    AddFrame(std::move(Frame));
}

void TGIFImage::SetWidth(int32_t Value) {
    for (int i = 0; i < FFrames->Count(); ++i) {
        TGIFSubImage* Frame = FFrames->FrameAt(i);
        // The sum is taken in 32 bits. For example, a frame at Left 10 with Width 50 needs a width
        // of at least 60.
        if (int32_t{Frame->Left()} + Frame->Width() > Value)
            RaiseGIFError(gifmsg::ImageWidthTooSmall);
    }
    if (Value != FScreenHeader->Screen().LogicalWidth) {
        FScreenHeader->Screen().LogicalWidth = static_cast<uint16_t>(Value);
        DropCompositeBitmap();
        Changed(this);
    }
}

void TGIFImage::SetHeight(int32_t Value) {
    for (int i = 0; i < FFrames->Count(); ++i) {
        TGIFSubImage* Frame = FFrames->FrameAt(i);
        if (int32_t{Frame->Top()} + Frame->Height() > Value)
            RaiseGIFError(gifmsg::ImageHeightTooSmall);
    }
    if (Value != FScreenHeader->Screen().LogicalHeight) {
        FScreenHeader->Screen().LogicalHeight = static_cast<uint16_t>(Value);
        DropCompositeBitmap();
        Changed(this);
    }
}

void TGIFImage::SetPalette(HPALETTE Value) {
    std::lock_guard<std::recursive_mutex> Guard(FRenderLock);
    // The same handle changes nothing; a new one is only stored unless a composite bitmap with a
    // different palette exists.
    if (Value == FCachedPalette) return;
    FCachedPalette = Value;
    if (FCompositeBitmap && FCompositeBitmap->Palette() != Value) {
        DropCompositeBitmap();
        SetPaletteModified(true);
        Changed(this);
    }
}

// ---------------------------------------------------------------------------
// Painters

void TGIFImage::AddPainter(TGIFPainterBase* Painter) {
    std::lock_guard<std::recursive_mutex> Guard(FGate->Lock);
    FPainters.push_back(Painter);
}

void TGIFImage::RemovePainter(TGIFPainterBase* Painter) {
    std::lock_guard<std::recursive_mutex> Guard(FGate->Lock);
    // Cleared first so that the active slot never names an unlisted painter.
    if (FActivePainter == Painter) FActivePainter = nullptr;
    auto It = std::find(FPainters.begin(), FPainters.end(), Painter);
    if (It != FPainters.end()) FPainters.erase(It);
}

int TGIFImage::PainterCount() const {
    std::lock_guard<std::recursive_mutex> Guard(FGate->Lock);
    return static_cast<int>(FPainters.size());
}

TGIFPainterBase* TGIFImage::ActivePainter() const {
    std::lock_guard<std::recursive_mutex> Guard(FGate->Lock);
    return FActivePainter;
}

void TGIFImage::SetActivePainter(TGIFPainterBase* Painter) {
    std::lock_guard<std::recursive_mutex> Guard(FGate->Lock);
    FActivePainter = Painter;
}

namespace {

// While waiting for threaded painters: let the main thread run the steps they handed to it
// (their ends among them), then yield.
void WaitForPainters() {
    // Only the main thread runs the steps that painters handed over; other threads just yield.
    if (IsMainThread()) {
        if (GIFCheckSynchronize) {
            // Runs steps until none is left, since a painter may queue several, its end among
            // them.
            while (GIFCheckSynchronize()) {
            }
        } else {
            while (CheckSynchronize()) {
            }
        }
    }
    std::this_thread::yield();
}

} // namespace

void TGIFImage::StopAllPainters() {
    for (;;) {
        // Counts the threaded painters that may still end. Those running a step up the stack
        // cannot end before it returns and are not waited for. Each round cancels every painter
        // again.
        int Threaded = 0;
        {
            std::lock_guard<std::recursive_mutex> Guard(FGate->Lock);
            if (FPainters.empty()) break;
            // Cancelling may take a painter out of the list; walk a copy.
            std::vector<TGIFPainterBase*> Painters = FPainters;
            for (auto It = Painters.rbegin(); It != Painters.rend(); ++It) {
                (*It)->Cancel();
                if ((*It)->Threaded() && !(*It)->InPaintStep()) ++Threaded;
            }
        }
        // Stops waiting when no such painter is left, or when the list is empty.
        if (Threaded == 0) break;
        WaitForPainters();
    }
    DropCompositeBitmap();
}

void TGIFImage::StopActivePainter() {
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> Guard(FGate->Lock);
            if (!FActivePainter) break;
            FActivePainter->Cancel();
            // Cancel may already have removed the active painter (the lock is re-entrant), so it
            // is checked again before deciding to wait.
            if (!FActivePainter || !FActivePainter->Threaded() || FActivePainter->InPaintStep())
                break;
        }
        WaitForPainters();
    }
    DropCompositeBitmap();
}

void TGIFImage::DropCompositeBitmap() {
    {
        std::lock_guard<std::recursive_mutex> Guard(FGate->Lock);
        // Only asks the painter to stop; it does not wait.
        if (FActivePainter) FActivePainter->Cancel();
    }
    // Not while a painter thread renders ahead: what it reads goes away with the bitmap.
    std::lock_guard<std::recursive_mutex> Guard(FRenderLock);
    FCompositeBitmap.reset();
}

// ---------------------------------------------------------------------------
// Drawing and the clipboard

void TGIFImage::LoadFromClipboardFormat(uint32_t AFormat, THandle AData, HPALETTE APalette) {
    if (!AData) AData = GetClipboardData(AFormat);
    // AFormat != 0 keeps data of format 0 from matching before start-up has set
    // GIFClipboardFormat.
    if (AData && AFormat != 0 && AFormat == GIFClipboardFormat) {
        HGLOBAL Memory = HandleCast<TGlobalMemory>(AData);
        if (!Memory) RaiseGIFError("Unsupported clipboard format");
        auto* Bytes = static_cast<const uint8_t*>(GlobalLock(Memory));
        size_t Size = GlobalSize(Memory);
        TMemoryStream Stream;
        try {
            // The bytes are copied out, so the global memory can be unlocked before parsing
            // starts.
            if (Bytes && Size > 0) Stream.WriteBuffer(Bytes, static_cast<int64_t>(Size));
        } catch (...) {
            // Unlocks on a failed copy too, then passes the error on.
            GlobalUnlock(Memory);
            throw;
        }
        GlobalUnlock(Memory);
        Stream.SetPosition(0);
        LoadFromStream(Stream);
        return;
    }
    if (AData && AFormat == CF_BITMAP) {
        TBitmap Bitmap;
        Bitmap.LoadFromClipboardFormat(AFormat, AData, APalette);
        // A clipboard bitmap turns into a one-frame image through the ordinary assignment.
        Assign(&Bitmap);
        return;
    }
    RaiseGIFError("Unsupported clipboard format");
}

// ---------------------------------------------------------------------------
// Unit start-up and shutdown

void GIFImageInitialize() {
    static bool Done = false;
    // A second call returns here and does nothing.
    if (Done) return;
    Done = true;
    TPicture::RegisterFileFormat("GIF", gifmsg::GIFImageDescription, TGIFImage::ClassInfo());
    GIFClipboardFormat =
        static_cast<uint16_t>(RegisterClipboardFormat(gifmsg::GIFImageDescription));
    TPicture::RegisterClipboardFormat(GIFClipboardFormat, TGIFImage::ClassInfo());
    HDC DC = GetDC(nullptr);
    // For example, 8 bits times 1 plane gives 8, a palette display; 32 times 1 does not.
    PaletteDisplay = GetDeviceCaps(DC, BITSPIXEL) * GetDeviceCaps(DC, PLANES) <= 8;
    ReleaseDC(nullptr, DC);
    // The JPEG formats register after GIF, so that GIF comes before them in the lists.
#if MV_HAVE_JPEG_FORMAT
    RegisterJPEGFormats();
#endif
}

void GIFImageFinalize() {
    FreeExtensionRegistries();
    TPicture::UnregisterGraphicClass(TGIFImage::ClassInfo());
}

namespace {

struct TGIFImageUnit {
    // A static object, so start-up runs during static initialization and shutdown runs at exit.
    TGIFImageUnit() { GIFImageInitialize(); }
    ~TGIFImageUnit() { GIFImageFinalize(); }
} GIFImageUnit;

} // namespace

} // namespace mv
