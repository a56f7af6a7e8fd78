// Optimization of a GIF document in place: TGIFImage::Condense and the two frame operations
// that carry its pixel work, TrimTransparentBorder and MaskUnchangedPixels.
//
// Every change keeps what the painter shows frame by frame (disposal, transparency, the
// backdrop, loop points and delays as it plays them). Where a shortcut would change a shown
// frame, the frame is left as it is; the places are named below.
#include "gif/GIFImage.h"

#include "gif/render/GIFPainter.h"
#include "platform/core/SysUtils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace mv {

namespace {

const TRect NoRect{0, 0, 0, 0};

// The disposal the painter applies to a frame: that of its last graphic control extension,
// "keep" without one. The reserved values 4 to 7 are painted as "keep".
TFrameDisposal ShownDisposal(const TGIFSubImage& Frame) {
    TFrameDisposal Result = fdKeep;
    const TGIFExtensionList& List = Frame.ExtensionList();
    for (int i = 0; i < List.Count(); ++i)
        if (auto* Control = dynamic_cast<TGIFGraphicControlExtension*>(List.ExtensionAt(i)))
            Result = Control->DisposalMode();
    return Result > fdRestorePrevious ? fdKeep : Result;
}

bool Restores(const TGIFSubImage& Frame) {
    const TFrameDisposal D = ShownDisposal(Frame);
    return D == fdRestoreBackground || D == fdRestorePrevious;
}

// Every disposal value the frame's graphic control extensions hold becomes Value.
void SetDisposal(TGIFSubImage& Frame, TFrameDisposal Value) {
    TGIFExtensionList& List = Frame.ExtensionList();
    for (int i = 0; i < List.Count(); ++i)
        if (auto* Control = dynamic_cast<TGIFGraphicControlExtension*>(List.ExtensionAt(i)))
            Control->SetDisposalMode(Value);
}

TRect Intersection(const TRect& A, const TRect& B) {
    return TRect{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
                 std::min(A.Bottom, B.Bottom)};
}

bool IsEmptyRect(const TRect& R) {
    return R.Left >= R.Right || R.Top >= R.Bottom;
}

// Which of the 256 index values occur in the frame's pixels.
std::array<bool, 256> UsedIndices(const TGIFSubImage& Frame) {
    std::array<bool, 256> Used{};
    const uint8_t* P = Frame.IndexData();
    for (int32_t i = 0; P && i < Frame.IndexSize(); ++i) Used[P[i]] = true;
    return Used;
}

// The frame's color per index as 0xRRGGBB, -1 beyond its map's entries.
std::array<int32_t, 256> ColorsOf(const TGIFColorMap& Map) {
    std::array<int32_t, 256> Colors;
    Colors.fill(-1);
    const uint8_t* T = Map.Triples();
    for (int32_t i = 0; T && i < Map.Count(); ++i)
        Colors[static_cast<size_t>(i)] = T[i * 3] << 16 | T[i * 3 + 1] << 8 | T[i * 3 + 2];
    return Colors;
}

// The image's first looping extension in file order: the one the painter obeys.
TGIFAppExtNSLoop* FirstLoopExtension(const TGIFImage& Image) {
    for (int f = 0; f < Image.Frames().Count(); ++f) {
        TGIFExtensionList& List = Image.Frames().FrameAt(f)->ExtensionList();
        for (int e = 0; e < List.Count(); ++e)
            if (auto* Loop = dynamic_cast<TGIFAppExtNSLoop*>(List.ExtensionAt(e))) return Loop;
    }
    return nullptr;
}

int FrameHolding(const TGIFImage& Image, const TGIFExtension* Extension) {
    if (!Extension) return -1;
    for (int f = 0; f < Image.Frames().Count(); ++f)
        if (Image.Frames().FrameAt(f) == Extension->Frame()) return f;
    return -1;
}

// Whether every pixel of the frame is its transparent index.
bool WhollyTransparent(const TGIFSubImage& Frame) {
    if (Frame.IsEmpty() || !Frame.HasTransparency() || !Frame.ControlExtension()) return false;
    const uint8_t T = Frame.ControlExtension()->TransparentSlot();
    const uint8_t* P = Frame.IndexData();
    for (int32_t i = 0; i < Frame.IndexSize(); ++i)
        if (P[i] != T) return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// TGIFSubImage::TrimTransparentBorder

void TGIFSubImage::TrimTransparentBorder() {
    if (IsEmpty() || !FHasTransparency || !FControl) return;
    const uint8_t T = FControl->TransparentSlot();
    const int32_t W = FDescriptor.PixelWidth, H = FDescriptor.PixelHeight;
    const uint8_t* P = FIndexData.get();
    auto ColumnClear = [&](int32_t X, int32_t Top, int32_t Bottom) {
        for (int32_t Y = Top; Y <= Bottom; ++Y)
            if (P[static_cast<size_t>(Y) * W + X] != T) return false;
        return true;
    };
    auto RowClear = [&](int32_t Y, int32_t Left, int32_t Right) {
        const uint8_t* Row = P + static_cast<size_t>(Y) * W;
        for (int32_t X = Left; X <= Right; ++X)
            if (Row[X] != T) return false;
        return true;
    };
    int32_t Left = 0, Right = W - 1, Top = 0, Bottom = H - 1;
    while (Left <= Right && ColumnClear(Left, Top, Bottom)) ++Left;
    while (Left <= Right && ColumnClear(Right, Top, Bottom)) --Right;
    if (Left <= Right) {
        while (Top <= Bottom && RowClear(Top, Left, Right)) ++Top;
        while (Top <= Bottom && RowClear(Bottom, Left, Right)) --Bottom;
    }
    if (Left > Right || Top > Bottom) {
        MakeEmpty();
        return;
    }
    CropTo(Left, Top, Right - Left + 1, Bottom - Top + 1);
}

bool TGIFSubImage::CropTo(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
    // A position past 65535 cannot be stored: wrapping it round would bring pixels that lie
    // beyond any screen back into view.
    if (int32_t{FDescriptor.LeftPos} + Left > 0xFFFF || int32_t{FDescriptor.TopPos} + Top > 0xFFFF)
        return false;
    const int32_t W = FDescriptor.PixelWidth;
    const uint8_t* P = FIndexData.get();
    auto Kept = std::make_unique<uint8_t[]>(static_cast<size_t>(Width) * Height);
    for (int32_t Y = 0; Y < Height; ++Y)
        std::memcpy(Kept.get() + static_cast<size_t>(Y) * Width,
                    P + static_cast<size_t>(Top + Y) * W + Left, static_cast<size_t>(Width));
    FIndexData = std::move(Kept);
    FIndexSize = Width * Height;
    FDescriptor.LeftPos = static_cast<uint16_t>(FDescriptor.LeftPos + Left);
    FDescriptor.TopPos = static_cast<uint16_t>(FDescriptor.TopPos + Top);
    FDescriptor.PixelWidth = static_cast<uint16_t>(Width);
    FDescriptor.PixelHeight = static_cast<uint16_t>(Height);
    DropRendering();
    DropMask();
    return true;
}

// ---------------------------------------------------------------------------
// TGIFSubImage::MaskUnchangedPixels

void TGIFSubImage::MaskUnchangedPixels(TGIFSubImage* Previous) {
    if (IsEmpty() || !Previous || Previous->IsEmpty() || Restores(*Previous)) return;
    const TRect Overlap = Intersection(FrameRect(), Previous->FrameRect());
    if (IsEmptyRect(Overlap)) return;

    const bool NeedIndex = !FHasTransparency || !FControl;
    int32_t Dest = NeedIndex ? -1 : FControl->TransparentSlot();
    std::array<bool, 256> Used{};
    if (NeedIndex) {
        const int32_t Local = FLocalMap->Count();
        const int32_t Global = FOwnerImage ? FOwnerImage->ScreenColorMap().Count() : 0;
        if (!((Local >= 1 && Local <= 255) || (Local == 0 && Global >= 1 && Global <= 255))) return;
        Used = UsedIndices(*this);
    }
    // A new transparent index: black appended to the local map; else the transparent index of
    // another frame over the global map; else black appended to the global map. An index that
    // this frame's pixels already use would turn them transparent too: it is never taken (-1:
    // no index can be had, and nothing is masked).
    auto MakeIndex = [&]() -> int32_t {
        if (FLocalMap->Count() > 0) {
            if (Used[static_cast<size_t>(FLocalMap->Count())]) return -1;
            return FLocalMap->Append(clBlack);
        }
        TGIFColorMap& Global = FOwnerImage->ScreenColorMap();
        for (int i = 0; i < FOwnerImage->Frames().Count(); ++i) {
            TGIFSubImage* Other = FOwnerImage->Frames().FrameAt(i);
            if (Other == this || !Other->FHasTransparency || !Other->FControl ||
                Other->FLocalMap->Count() > 0)
                continue;
            const uint8_t T = Other->FControl->TransparentSlot();
            if (T < Global.Count() && !Used[T]) return T;
        }
        if (Used[static_cast<size_t>(Global.Count())]) return -1;
        return Global.Append(clBlack);
    };

    const int32_t Source = Previous->FHasTransparency && Previous->FControl
                               ? Previous->FControl->TransparentSlot()
                               : -1;
    const bool SameMap = &EffectiveMap() == &Previous->EffectiveMap();
    const std::array<int32_t, 256> Mine = ColorsOf(EffectiveMap());
    const std::array<int32_t, 256> Theirs = ColorsOf(Previous->EffectiveMap());
    const int32_t W = FDescriptor.PixelWidth, PW = Previous->FDescriptor.PixelWidth;
    const int32_t DX = FDescriptor.LeftPos, DY = FDescriptor.TopPos;
    const int32_t SX = Previous->FDescriptor.LeftPos, SY = Previous->FDescriptor.TopPos;
    bool Failed = false;
    for (int32_t Y = Overlap.Top; Y < Overlap.Bottom && !Failed; ++Y) {
        uint8_t* D = FIndexData.get() + static_cast<size_t>(Y - DY) * W - DX;
        const uint8_t* S = Previous->FIndexData.get() + static_cast<size_t>(Y - SY) * PW - SX;
        for (int32_t X = Overlap.Left; X < Overlap.Right; ++X) {
            const uint8_t d = D[X], s = S[X];
            if (!NeedIndex && d == Dest) continue;
            if (s == Source) continue;
            const bool Same = (SameMap && d == s) || (Mine[d] >= 0 && Mine[d] == Theirs[s]);
            if (!Same) continue;
            if (Dest < 0) {
                Dest = MakeIndex();
                if (Dest < 0) {
                    Failed = true;
                    break;
                }
            }
            D[X] = static_cast<uint8_t>(Dest);
        }
    }
    if (NeedIndex && Dest >= 0) {
        TGIFGraphicControlExtension* Control = FControl;
        if (!Control) {
            auto Made = std::make_unique<TGIFGraphicControlExtension>(this);
            Control = Made.get();
            FExtensionList->Append(std::move(Made));
        }
        Control->SetUsesTransparency(true);
        Control->SetTransparentSlot(static_cast<uint8_t>(Dest));
    }
    DropRendering();
    DropMask();
}

// ---------------------------------------------------------------------------
// TGIFImage::Condense

void TGIFImage::Condense(TCondenseOptions Options, TReductionMethod ReductionMethod) {
    if (FFrames->Count() == 0) return;
    StopAllPainters();
    // The painter list stays locked to the end, also on failure; the gate is held so that
    // its lock outlives a progress handler that destroys the image.
    const std::shared_ptr<TPainterGate> Gate = FGate;
    std::unique_lock<std::recursive_mutex> Hold(Gate->Lock);
    FCondensing = true;
    struct TReset {
        TPainterGate& Gate;
        bool& Flag;
        ~TReset() {
            if (Gate.Alive) Flag = false;
        }
    } Reset{*Gate, FCondensing};

    const int32_t Maximum = 6 * FFrames->Count();
    int32_t Current = 0;
    auto Report = [&](TProgressStage Stage, int32_t Percent) {
        Progress(this, Stage, static_cast<uint8_t>(Percent), false, NoRect, gifmsg::Optimizing);
    };
    auto Running = [&] { Report(psRunning, MulDiv(Current, 100, Maximum)); };

    Report(psStarting, 0);
    try {
        // Color maps. The background index keeps naming its color; a transparent index
        // whose entry was dropped as unused, and which no pixel uses, names no color any more
        // and is let go (a pixel masked to it could not be written).
        if (Options & coPackColorMaps) {
            TGIFColorMap& Global = ScreenColorMap();
            if (Global.Count() > 0) {
                TScreenDescriptor& Screen = FScreenHeader->Screen();
                const bool HadBackground = Screen.BackgroundIndex < Global.Count();
                const TColor Background =
                    HadBackground ? Global.ColorAt(Screen.BackgroundIndex) : clBlack;
                Global.Compact();
                if (HadBackground) {
                    int32_t Index = Global.Locate(Background);
                    if (Index < 0 && Global.Count() < 256) Index = Global.Append(Background);
                    if (Index >= 0) Screen.BackgroundIndex = static_cast<uint8_t>(Index);
                }
            }
            for (int i = 0; i < FFrames->Count(); ++i) {
                ++Current;
                TGIFSubImage* Frame = FFrames->FrameAt(i);
                if (Frame->LocalMap().Count() > 0) {
                    Frame->LocalMap().Compact();
                    Running();
                }
            }
            for (int i = 0; i < FFrames->Count(); ++i) {
                TGIFSubImage* Frame = FFrames->FrameAt(i);
                TGIFGraphicControlExtension* Control = Frame->ControlExtension();
                if (Frame->IsEmpty() || !Frame->HasTransparency() || !Control) continue;
                const int32_t Count = Frame->EffectiveMap().Count();
                if (Count > 0 && Control->TransparentSlot() >= Count &&
                    !UsedIndices(*Frame)[Control->TransparentSlot()])
                    Control->SetUsesTransparency(false);
            }
        }

        if (Options & coTidy) {
            // Transparency that no pixel uses. An empty frame has no pixels to look at and is
            // skipped: it keeps its transparency (and so its graphic control extension, and
            // itself, which as an empty frame ends the painter's pass where it stands).
            for (int i = 0; i < FFrames->Count(); ++i) {
                ++Current;
                TGIFSubImage* Frame = FFrames->FrameAt(i);
                TGIFGraphicControlExtension* Control = Frame->ControlExtension();
                if (Frame->IsEmpty() || !Frame->HasTransparency() || !Control) continue;
                if (!UsedIndices(*Frame)[Control->TransparentSlot()]) {
                    Control->SetUsesTransparency(false);
                    Running();
                }
            }
            // Disposal without effect: a frame that restores its area, followed by an opaque
            // frame that covers that whole area, may as well be kept; the successor paints
            // over all of it. Not when the successor restores what was before it: that would
            // now include this frame.
            for (int i = 0; i + 1 < FFrames->Count(); ++i) {
                ++Current;
                TGIFSubImage* Frame = FFrames->FrameAt(i);
                TGIFSubImage* Next = FFrames->FrameAt(i + 1);
                if (!Frame->ControlExtension() || !Restores(*Frame) || Next->HasTransparency())
                    continue;
                const TRect Common = Intersection(Frame->FrameRect(), Next->FrameRect());
                if (IsEmptyRect(Common)) continue;
                if (Common == Frame->FrameRect() && !Next->IsEmpty() &&
                    ShownDisposal(*Next) != fdRestorePrevious)
                    SetDisposal(*Frame, fdUnspecified);
                Running();
            }
        } else {
            Current += 2 * FFrames->Count();
        }

        if (Options & coMaskRepeats) {
            // Later frames first, so that each compares against its predecessor's pixels as
            // they were. A frame with "restore previous" leaves the screen as it found it, so
            // the search looks past it, never past frame 0. Repeated passes start at the loop
            // point, over the last frame: there the search stops too, and the frame at a loop
            // point other than 0 (whose predecessor differs from pass to pass) is not masked.
            const int LoopPoint = FrameHolding(*this, FirstLoopExtension(*this));
            for (int b = FFrames->Count() - 1; b >= 1; --b) {
                ++Current;
                const int Floor = LoopPoint > 0 && b > LoopPoint ? LoopPoint : 0;
                int p = b - 1;
                while (p > Floor && FFrames->FrameAt(p)->ControlExtension() &&
                       ShownDisposal(*FFrames->FrameAt(p)) == fdRestorePrevious)
                    --p;
                if (b != LoopPoint) FFrames->FrameAt(b)->MaskUnchangedPixels(FFrames->FrameAt(p));
                Running();
            }
        } else {
            Current += FFrames->Count();
        }

        if (Options & coTrimBorders) {
            TGIFAppExtNSLoop* Loop = FirstLoopExtension(*this);
            // Whether dropping the wholly transparent frame b, its time given to the frame
            // before it, leaves every shown frame as it was. Not for the first frame (the
            // start of the animation, and an image needs a frame); not after a frame that
            // restores its area (what shows during frame b is then the restored screen, not
            // its predecessor); not when the two delays do not fit in 16 bits; not for a frame
            // that waits for input, holds the looping extension, or, without coTidy, carries
            // comments, text or application data.
            auto MayDrop = [&](int b) {
                if (b == 0) return false;
                TGIFSubImage* Frame = FFrames->FrameAt(b);
                TGIFSubImage* Before = FFrames->FrameAt(b - 1);
                if (Before->IsEmpty() || Restores(*Before)) return false;
                if (GIFFrameDelay(*Before, true) + GIFFrameDelay(*Frame, true) > 0xFFFF)
                    return false;
                TGIFExtensionList& List = Frame->ExtensionList();
                for (int e = 0; e < List.Count(); ++e) {
                    TGIFExtension* X = List.ExtensionAt(e);
                    if (auto* Control = dynamic_cast<TGIFGraphicControlExtension*>(X)) {
                        if (Control->WaitsForInput()) return false;
                    } else if (dynamic_cast<TGIFAppExtNSLoop*>(X)) {
                        if (X == Loop) return false;
                    } else if (dynamic_cast<TGIFCommentExtension*>(X) ||
                               dynamic_cast<TGIFTextExtension*>(X) ||
                               dynamic_cast<TGIFUnknownAppExtension*>(X)) {
                        if (!(Options & coTidy)) return false;
                    } else {
                        return false;
                    }
                }
                return true;
            };
            for (int b = FFrames->Count() - 1; b >= 0; --b) {
                ++Current;
                TGIFSubImage* Frame = FFrames->FrameAt(b);
                if (Frame->IsEmpty() || !Frame->HasTransparency()) continue;
                // A frame that restores the background erases its whole rectangle: trimmed,
                // it would erase less.
                if (ShownDisposal(*Frame) == fdRestoreBackground) continue;
                if (WhollyTransparent(*Frame) && !MayDrop(b)) {
                    // It must stay: as one transparent pixel (an empty frame would end the
                    // painter's pass).
                    Frame->CropTo(0, 0, 1, 1);
                    Running();
                    continue;
                }
                const int32_t Delay = GIFFrameDelay(*Frame, true);
                Frame->TrimTransparentBorder();
                if (Frame->IsEmpty()) {
                    // Shown as nothing new: its time goes to the frame before it.
                    TGIFSubImage* Before = FFrames->FrameAt(b - 1);
                    TGIFGraphicControlExtension* Control = Before->ControlExtension();
                    const int32_t Sum = GIFFrameDelay(*Before, true) + Delay;
                    if (!Control) {
                        auto Made = std::make_unique<TGIFGraphicControlExtension>(Before);
                        Control = Made.get();
                        Before->ExtensionList().Append(std::move(Made));
                    }
                    Control->SetDelayHundredths(static_cast<uint16_t>(Sum));
                    FFrames->DeleteAt(b);
                }
                Running();
            }
        } else {
            Current += FFrames->Count();
        }

        Current += FFrames->Count();

        if (Options & coTidy) {
            // The looping extension the painter obeys stays, on whatever frame it is.
            TGIFAppExtNSLoop* Loop = FirstLoopExtension(*this);
            for (int f = FFrames->Count() - 1; f >= 0; --f) {
                TGIFSubImage* Frame = FFrames->FrameAt(f);
                TGIFExtensionList& List = Frame->ExtensionList();
                for (int e = List.Count() - 1; e >= 0; --e) {
                    TGIFExtension* X = List.ExtensionAt(e);
                    bool Drop = dynamic_cast<TGIFCommentExtension*>(X) ||
                                dynamic_cast<TGIFTextExtension*>(X) ||
                                dynamic_cast<TGIFUnknownAppExtension*>(X);
                    if (dynamic_cast<TGIFAppExtNSLoop*>(X))
                        Drop = FFrames->Count() == 1 || (f != 0 && X != Loop);
                    if (Drop) List.DeleteAt(e);
                }
                if (TGIFGraphicControlExtension* Control = Frame->ControlExtension()) {
                    const bool One = FFrames->Count() == 1;
                    const TFrameDisposal D = Control->DisposalMode();
                    if ((Control->DelayHundredths() == 0 || One) && !Frame->HasTransparency() &&
                        !Control->WaitsForInput() && (D == fdUnspecified || D == fdKeep || One)) {
                        for (int e = List.Count() - 1; e >= 0; --e)
                            if (List.ExtensionAt(e) == Control) List.DeleteAt(e);
                    }
                }
                if (Frame->IsEmpty() && List.Count() == 0) FFrames->DeleteAt(f);
            }
            Running();
        } else if ((Options & coReduceColors) && ReductionMethod == rdGivenPalette) {
            RaiseGIFError(gifmsg::InvalidReductionMethod);
        }
    } catch (...) {
        Report(psEnding, 0);
        throw;
    }
    Report(psEnding, 100);
}

} // namespace mv
