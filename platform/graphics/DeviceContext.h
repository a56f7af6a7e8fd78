// Device contexts (screen, display, memory), palette selection and the raster operations
// (BitBlt, StretchBlt, MaskBlt) on our bitmaps.
#pragma once

#include "platform/graphics/BitmapObject.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Handle.h"
#include "platform/graphics/Palette.h"

#include <cstdint>

namespace mv {

constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int NUMCOLORS = 24;
constexpr int RASTERCAPS = 38;
constexpr int SIZEPALETTE = 104;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int RC_PALETTE = 0x0100;

// The screen's bits per pixel: MORVELLAN_SCREEN_BPP (1..32) when set in the environment at the
// first question, else 32. Tests may set it before the library starts.
int ScreenBitsPerPixel();
void SetScreenBitsPerPixel(int Bits);

class TDeviceContext : public TGDIObject {
public:
    enum TKind { dcScreen, dcDisplay, dcMemory };
    explicit TDeviceContext(TKind Kind);
    uint32_t ObjectType() const override { return FKind == dcMemory ? OBJ_MEMDC : OBJ_DC; }
    TKind Kind() const { return FKind; }

    HBITMAP Bitmap;      // the surface (a memory DC's selected bitmap; a display DC's surface)
    HPALETTE Palette;    // the selected palette (the stock palette by default)
    int StretchMode = 1; // BLACKONWHITE
    COLORREF TextColor = 0x000000;
    COLORREF BkColor = 0xFFFFFF;
    bool Valid = true; // false once deleted or released

private:
    TKind FKind;
};

// The screen's device context (Window must be null), released with ReleaseDC. Drawing on it
// draws nowhere.
HDC GetDC(const HWND& Window);
int ReleaseDC(const HWND& Window, HDC& DC);
// A display device context over Surface (OBJ_DC): what our window layer paints into.
HDC CreateDisplayDC(const HBITMAP& Surface);
// A memory DC holding a 1 x 1 monochrome bitmap; DC may be null (the screen).
HDC CreateCompatibleDC(const HDC& DC);
bool DeleteDC(HDC& DC);
int GetDeviceCaps(const HDC& DC, int Index);
// Selects a bitmap (memory DCs only; a bitmap can be selected into one DC at a time) and
// answers the one it replaces; null (last error set) on failure.
HGDIOBJ SelectObject(const HDC& DC, const HGDIOBJ& Object);
HPALETTE SelectPalette(const HDC& DC, const HPALETTE& Palette, bool ForceBackground);
// Answers how many entries were mapped into the system palette: 0 on screens of more than
// 8 bits per pixel.
uint32_t RealizePalette(const HDC& DC);
// Reads up to Count entries of the color table of the DIB selected into DC from StartIndex;
// answers how many were read (0 for a DDB, a bitmap without a table, or no DC).
uint32_t GetDIBColorTable(const HDC& DC, uint32_t StartIndex, uint32_t Count, RGBQUAD* Colors);

constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
// Answers the previous mode, 0 on failure.
int SetStretchBltMode(const HDC& DC, int Mode);
COLORREF SetTextColor(const HDC& DC, COLORREF Color);
COLORREF SetBkColor(const HDC& DC, COLORREF Color);
COLORREF GetTextColor(const HDC& DC);
COLORREF GetBkColor(const HDC& DC);

constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t SRCPAINT = 0x00EE0086;
constexpr uint32_t SRCAND = 0x008800C6;
constexpr uint32_t SRCINVERT = 0x00660046;
constexpr uint32_t SRCERASE = 0x00440328;
constexpr uint32_t NOTSRCCOPY = 0x00330008;
constexpr uint32_t NOTSRCERASE = 0x001100A6;
constexpr uint32_t MERGEPAINT = 0x00BB0226;
constexpr uint32_t DSTINVERT = 0x00550009;
constexpr uint32_t BLACKNESS = 0x00000042;
constexpr uint32_t WHITENESS = 0x00FF0062;
// Leaves the destination as it is.
constexpr uint32_t DSTCOPY = 0x00AA0029;
constexpr uint32_t MakeROP4(uint32_t Fore, uint32_t Back) {
    return ((Back << 8) & 0xFF000000u) | Fore;
}

// Raster operations work on the destination's pixel values: a source color is first put
// into the destination's format (the nearest entry of a color table; for a monochrome
// destination, 1 where the color is the source DC's background color), a monochrome source
// gives the destination DC's text color for 0 and background color for 1; then the
// operation combines the bits. Any ternary operation that does not use a pattern works.
bool BitBlt(const HDC& Dest, int32_t X, int32_t Y, int32_t Width, int32_t Height, const HDC& Source,
            int32_t SrcX, int32_t SrcY, uint32_t Rop);
// Stretched: destination column x takes source column SrcX + ((2x + 1) * SrcW) div (2 * DstW)
// (rows alike); HALFTONE averages the source pixels a destination pixel covers. Negative
// widths or heights mirror.
bool StretchBlt(const HDC& Dest, int32_t X, int32_t Y, int32_t Width, int32_t Height,
                const HDC& Source, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                uint32_t Rop);
// Where Mask (monochrome) has 1 the foreground operation of Rop4 applies, elsewhere the
// background one (MakeROP4(Fore, Back)). A null mask applies the foreground operation.
bool MaskBlt(const HDC& Dest, int32_t X, int32_t Y, int32_t Width, int32_t Height,
             const HDC& Source, int32_t SrcX, int32_t SrcY, const HBITMAP& Mask, int32_t MaskX,
             int32_t MaskY, uint32_t Rop4);
// Copies the source stretched onto the destination except where Mask (monochrome, read at
// the source's coordinates from (MaskX, MaskY)) has a set bit: there the destination stays.
bool TransparentStretchBlt(const HDC& Dest, int32_t X, int32_t Y, int32_t Width, int32_t Height,
                           const HDC& Source, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                           int32_t SrcHeight, const HBITMAP& Mask, int32_t MaskX, int32_t MaskY);
// Fills Rect with Color (mapped to the surface's format).
bool FillRectColor(const HDC& DC, const TRect& R, COLORREF Color);
// COLORREF of the pixel, CLR_INVALID outside the surface.
COLORREF GetPixel(const HDC& DC, int32_t X, int32_t Y);
COLORREF SetPixel(const HDC& DC, int32_t X, int32_t Y, COLORREF Color);
// Drawing is immediate here; kept for the callers that wait for it.
bool GdiFlush();

} // namespace mv
