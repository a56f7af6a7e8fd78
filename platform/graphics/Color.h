// Colors as the platform names them: TColor (0x00BBGGRR, or a system color index), COLORREF
// for the raster functions, the named colors and the system colors of our fixed light scheme.
#pragma once

#include <cstdint>

namespace mv {

// 0x00BBGGRR; values with the top byte 0xFF name system colors (the low byte is the index).
using TColor = int32_t;
// 0x00BBGGRR as the raster functions take it.
using COLORREF = uint32_t;

constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000);
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;

// System color indices and the system colors the window uses.
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_BTNFACE = 15;
constexpr TColor clWindow = clSystemColor | COLOR_WINDOW;
constexpr TColor clWindowText = clSystemColor | COLOR_WINDOWTEXT;
constexpr TColor clBtnFace = clSystemColor | COLOR_BTNFACE;

// The RGB value of a system color index in our fixed light scheme.
COLORREF GetSysColor(int Index);
// A system color becomes its RGB value; any other color is returned unchanged.
TColor ColorToRGB(TColor Color);

constexpr COLORREF RGB(uint8_t R, uint8_t G, uint8_t B) {
    return static_cast<COLORREF>(R) | (static_cast<COLORREF>(G) << 8) |
           (static_cast<COLORREF>(B) << 16);
}
constexpr uint8_t GetRValue(COLORREF C) {
    return static_cast<uint8_t>(C);
}
constexpr uint8_t GetGValue(COLORREF C) {
    return static_cast<uint8_t>(C >> 8);
}
constexpr uint8_t GetBValue(COLORREF C) {
    return static_cast<uint8_t>(C >> 16);
}

} // namespace mv
