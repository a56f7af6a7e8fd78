// Brushes and the canvas: a drawing surface over a device context.
#pragma once

#include "platform/core/Classes.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/DeviceContext.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Graphic.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace mv {

enum TBrushStyle : uint8_t { bsSolid = 0, bsClear = 1 };

class TBrush : public TPersistent {
public:
    std::string ClassName() const override { return "TBrush"; }
    void Assign(TPersistent* Source) override;
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    TBrushStyle Style() const { return FStyle; }
    void SetStyle(TBrushStyle Value);
    TNotifyEvent OnChange;

private:
    TColor FColor = clWhite;
    TBrushStyle FStyle = bsSolid;
};

using TCopyMode = uint32_t;
constexpr TCopyMode cmBlackness = BLACKNESS;
constexpr TCopyMode cmDstInvert = DSTINVERT;
constexpr TCopyMode cmMergePaint = MERGEPAINT;
constexpr TCopyMode cmNotSrcCopy = NOTSRCCOPY;
constexpr TCopyMode cmNotSrcErase = NOTSRCERASE;
constexpr TCopyMode cmSrcAnd = SRCAND;
constexpr TCopyMode cmSrcCopy = SRCCOPY;
constexpr TCopyMode cmSrcErase = SRCERASE;
constexpr TCopyMode cmSrcInvert = SRCINVERT;
constexpr TCopyMode cmSrcPaint = SRCPAINT;
constexpr TCopyMode cmWhiteness = WHITENESS;

// A drawing surface over a device context.
class TCanvas : public TPersistent {
public:
    TCanvas();
    ~TCanvas() override;
    std::string ClassName() const override { return "TCanvas"; }

    // The device context; a canvas that has none asks CreateHandle for one.
    HDC Handle();
    void SetHandle(HDC Value);

    TBrush& Brush() { return FBrush; }
    TCopyMode CopyMode() const { return FCopyMode; }
    void SetCopyMode(TCopyMode Value) { FCopyMode = Value; }
    // The drawing surface's bounds (empty when there is none).
    TRect ClipRect();

    // Fills Rect with the brush (nothing for bsClear).
    void FillRect(const TRect& R);
    // The one-pixel border of Rect in the brush color.
    void FrameRect(const TRect& R);
    // Draws Graphic at its own size with its top-left corner at (X, Y).
    void Draw(int32_t X, int32_t Y, TGraphic* Graphic);
    // Draws Graphic stretched into Rect (the graphic's Draw).
    void StretchDraw(const TRect& R, TGraphic* Graphic);
    // Copies Source of Canvas into Dest of this canvas with CopyMode, stretching as needed.
    void CopyRect(const TRect& Dest, TCanvas& Canvas, const TRect& Source);
    TColor Pixels(int32_t X, int32_t Y);
    void SetPixels(int32_t X, int32_t Y, TColor Value);

    virtual void Changing();
    virtual void Changed();
    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

    // The canvas lock that a painter thread takes around its drawing; re-entrant.
    void Lock();
    void Unlock();
    bool TryLock();
    int LockCount() const { return FLockCount; }

protected:
    // Gives the canvas a device context when it has none (a plain canvas stays without).
    virtual void CreateHandle() {}
    // Called before every use of the device context (a bitmap canvas brings its bitmap up
    // to date there).
    virtual void RequireHandle() {}
    HDC FHandle;

private:
    TBrush FBrush;
    TCopyMode FCopyMode = cmSrcCopy;
    std::recursive_mutex FLock;
    int FLockCount = 0;
};

} // namespace mv
