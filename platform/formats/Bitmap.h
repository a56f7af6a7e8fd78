// TBitmap: a raster picture held as a DIB in our memory (or as a device bitmap), streamed in
// the BMP file format.
#pragma once

#include "platform/graphics/BitmapObject.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Clipboard.h"
#include "platform/graphics/DeviceContext.h"
#include "platform/graphics/Graphic.h"
#include "platform/graphics/Palette.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mv {

enum TBitmapHandleType : uint8_t { bmDIB = 0, bmDDB = 1 };
enum TTransparentMode : uint8_t { tmAuto = 0, tmFixed = 1 };

class TBitmapCanvas;

// A raster picture held as a DIB in our memory (or, with HandleType bmDDB, as a device bitmap).
class TBitmap : public TGraphic {
public:
    TBitmap();
    TBitmap(int32_t Width, int32_t Height, TPixelFormat Format = pfDevice);
    ~TBitmap() override;
    MV_GRAPHIC_CLASS(TBitmap)

    void Assign(TPersistent* Source) override;

    void Draw(TCanvas& ACanvas, const TRect& Rect) override;
    bool GetEmpty() const override;
    int32_t GetWidth() const override;
    int32_t GetHeight() const override;
    void SetWidth(int32_t Value) override;
    void SetHeight(int32_t Value) override;
    void SetSize(int32_t Width, int32_t Height);
    HPALETTE GetPalette() override;
    void SetPalette(HPALETTE Value) override;
    void SetTransparent(bool Value) override;

    // BMP file format (see Bmp.h).
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    // CF_BITMAP: AData is a bitmap (HBITMAP), APalette its palette (may be null).
    void LoadFromClipboardFormat(uint32_t AFormat, THandle AData, HPALETTE APalette) override;
    void SaveToClipboardFormat(uint32_t& AFormat, THandle& AData, HPALETTE& APalette) override;

    TCanvas& Canvas();

    // The bitmap object (made when the bitmap has none yet; null for an empty bitmap).
    HBITMAP Handle();
    // Takes over Value as the bitmap's pixels (its format decides PixelFormat and HandleType).
    void SetHandle(HBITMAP Value);
    // Gives up the bitmap object: the caller keeps it, the bitmap becomes empty.
    HBITMAP ReleaseHandle();
    TBitmapHandleType HandleType() const;
    void SetHandleType(TBitmapHandleType Value);

    // A monochrome bitmap, 1 where a pixel has TransparentColor (made on demand, kept until
    // the pixels change).
    HBITMAP MaskHandle();

    TPixelFormat PixelFormat() const;
    // Converts in place: to 8 bits or fewer from a deeper format, the colors are mapped exactly
    // to the nearest entry of the new table (8 bits: the halftone palette; 4 bits: the 16
    // classic colors; 1 bit: black and white); an indexed source keeps its indices and table
    // where they fit. To 15/16/24/32 bits the colors are expanded. pfDevice makes a DDB;
    // pfCustom is refused (EInvalidGraphic).
    void SetPixelFormat(TPixelFormat Value);

    // The address of row Row (0 = top). Outside 0..Height-1: EInvalidGraphicOperation
    // "Scan line index out of range". A DDB becomes a DIB first.
    void* ScanLine(int32_t Row);

    // tmAuto: the color of the bottom-left pixel; tmFixed: the color set.
    TColor TransparentColor();
    void SetTransparentColor(TColor Value);
    TTransparentMode TransparentMode() const { return FTransparentMode; }

    // The bitmap object as it is (no allocation); for the platform's own code.
    const HBITMAP& Image() const { return FImage; }

protected:
    // A change of the pixels: drops the mask, then Changed.
    void PixelsChanged();

private:
    friend class TBitmapCanvas;
    void NewImage(int32_t Width, int32_t Height, TPixelFormat Format);
    void ReplaceImage(const HBITMAP& New);
    void Resize(int32_t Width, int32_t Height);
    void EnsureDIB();
    // Makes Value's entries (as many as fit) the color table of the indexed pixels.
    void SetTableFromPalette(const HPALETTE& Value);

    HBITMAP FImage;
    HBITMAP FMask;
    HPALETTE FPalette;      // for 15 bits and deeper: the palette that was set (or null)
    HPALETTE FTablePalette; // the palette made from the color table (cached)
    TPixelFormat FPixelFormat = pfDevice;
    TBitmapHandleType FHandleType = bmDDB; // a new bitmap is a device bitmap (pfDevice)
    TTransparentMode FTransparentMode = tmAuto;
    TColor FTransparentColor = clDefault;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    bool FMonochrome = false;
    std::unique_ptr<TBitmapCanvas> FCanvas;
};

// The pixel format of a bitmap and its in-place change, as the GIF library asks for them.
void SetPixelFormat(TBitmap* Bitmap, TPixelFormat PixelFormat);
// Bits per pixel of a format (pfDevice 32, pfCustom 0).
int PixelFormatBits(TPixelFormat Format);

} // namespace mv
