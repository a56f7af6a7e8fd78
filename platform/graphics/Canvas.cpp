// TCanvas and TBrush: drawing on a device context.
#include "platform/graphics/Canvas.h"

namespace mv {

void TBrush::Assign(TPersistent* Source) {
    // Color and style are copied together, with one OnChange; other sources go to
    // TPersistent::Assign.
    if (auto* B = dynamic_cast<TBrush*>(Source)) {
        FColor = B->FColor;
        FStyle = B->FStyle;
        if (OnChange) OnChange(this);
        return;
    }
    TPersistent::Assign(Source);
}

void TBrush::SetColor(TColor Value) {
    // The early return needs the brush to be solid, so a clear brush given its current color still
    // becomes solid.
    if (Value == FColor && FStyle == bsSolid) return;
    FColor = Value;
    // Giving a clear brush a color makes it solid.
    if (FStyle == bsClear) FStyle = bsSolid;
    if (OnChange) OnChange(this);
}

void TBrush::SetStyle(TBrushStyle Value) {
    if (Value == FStyle) return;
    FStyle = Value;
    if (OnChange) OnChange(this);
}

TCanvas::TCanvas() = default;
TCanvas::~TCanvas() = default;

HDC TCanvas::Handle() {
    // CreateHandle runs only without a device context, but RequireHandle runs on every call. A
    // plain canvas can still return null.
    if (!FHandle) CreateHandle();
    RequireHandle();
    return FHandle;
}

void TCanvas::SetHandle(HDC Value) {
    if (Value == FHandle) return;
    FHandle = std::move(Value);
}

TRect TCanvas::ClipRect() {
    HDC DC = Handle();
    // The bounds come from the selected bitmap; without one the result is empty.
    if (!DC || !DC->Bitmap) return TRect{};
    return TRect{0, 0, DC->Bitmap->Width, DC->Bitmap->Height};
}

void TCanvas::FillRect(const TRect& R) {
    // Only FillRect honours bsClear; FrameRect draws in the brush color whatever its style.
    if (FBrush.Style() == bsClear) return;
    HDC DC = Handle();
    if (!DC) return;
    Changing();
    FillRectColor(DC, R, static_cast<COLORREF>(ColorToRGB(FBrush.Color())));
    Changed();
}

void TCanvas::FrameRect(const TRect& R) {
    if (R.IsEmpty()) return;
    HDC DC = Handle();
    if (!DC) return;
    Changing();
    COLORREF C = static_cast<COLORREF>(ColorToRGB(FBrush.Color()));
    // Top, bottom, left and right strips one pixel thick; the corners are filled twice.
    FillRectColor(DC, TRect{R.Left, R.Top, R.Right, R.Top + 1}, C);
    FillRectColor(DC, TRect{R.Left, R.Bottom - 1, R.Right, R.Bottom}, C);
    FillRectColor(DC, TRect{R.Left, R.Top, R.Left + 1, R.Bottom}, C);
    FillRectColor(DC, TRect{R.Right - 1, R.Top, R.Right, R.Bottom}, C);
    Changed();
}

void TCanvas::Draw(int32_t X, int32_t Y, TGraphic* Graphic) {
    if (!Graphic || Graphic->Empty()) return;
    Changing();
    Graphic->Draw(*this, Bounds(X, Y, Graphic->Width(), Graphic->Height()));
    Changed();
}

void TCanvas::StretchDraw(const TRect& R, TGraphic* Graphic) {
    if (!Graphic || Graphic->Empty()) return;
    Changing();
    Graphic->Draw(*this, R);
    Changed();
}

void TCanvas::CopyRect(const TRect& Dest, TCanvas& Canvas, const TRect& Source) {
    HDC Src = Canvas.Handle();
    // The source handle is fetched before the destination is checked, so its CreateHandle and
    // RequireHandle run even when nothing is copied.
    HDC Dst = Handle();
    if (!Dst) return;
    Changing();
    StretchBlt(Dst, Dest.Left, Dest.Top, Dest.Width(), Dest.Height(), Src, Source.Left, Source.Top,
               Source.Width(), Source.Height(), FCopyMode);
    Changed();
}

TColor TCanvas::Pixels(int32_t X, int32_t Y) {
    HDC DC = Handle();
    COLORREF C = GetPixel(DC, X, Y);
    // CLR_INVALID, which GetPixel returns when it cannot give a color, becomes -1.
    return C == CLR_INVALID ? -1 : static_cast<TColor>(C);
}

void TCanvas::SetPixels(int32_t X, int32_t Y, TColor Value) {
    HDC DC = Handle();
    if (!DC) return;
    Changing();
    SetPixel(DC, X, Y, static_cast<COLORREF>(ColorToRGB(Value)));
    Changed();
}

void TCanvas::Changing() {
    if (OnChanging) OnChanging(this);
}

void TCanvas::Changed() {
    if (OnChange) OnChange(this);
}

void TCanvas::Lock() {
    FLock.lock();
    // FLockCount changes only while FLock is held, so it counts nested locks taken by the owning
    // thread.
    ++FLockCount;
}

void TCanvas::Unlock() {
    --FLockCount;
    FLock.unlock();
}

bool TCanvas::TryLock() {
    if (!FLock.try_lock()) return false;
    ++FLockCount;
    return true;
}

} // namespace mv
