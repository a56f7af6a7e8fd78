/*
 * Plays metafile records onto a raster target. DecodeDib and DecodePackedDib turn DIB records into
 * top-down 0x00RRGGBB images, and only accept data whose bytes cover the rows. TPlayerDC keeps the
 * device-context state S (mapping, world transform, clip, pen, brush, text settings, current
 * position) and sends every coordinate through ToDevice into target pixels. Drawing calls either
 * hand polygons to the rasterizer through Emit or, between BeginPath and FillPath/StrokePath,
 * collect them in FPath. Any change to S.Clip must be followed by ApplyClip, which pushes the
 * combined clip to the target. SaveDC and RestoreDC keep a stack of whole copies of S.
 */
#include "platform/metafile/MetafileDC.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/formats/dib/Dib.h"
#include "platform/metafile/TextRender.h"

namespace mv::metafile {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr size_t kMaxPathPoints = 1 << 20; // a path longer than this stops growing
constexpr int kMaxSavedStates = 1024;      // deeper SaveDC nesting is ignored
constexpr int32_t kMaxDibSide = 65535;     // a DIB with a longer side is not drawn

// Rounds up and clamps to ±1e9, so 2.1 gives 3 and -2.9 gives -2. NaN fails the first test and
// gives -1e9, so a bad coordinate can never overflow the int cast.
int ClampInt(double V) {
    if (!(V > -1e9)) return -1000000000;
    if (V > 1e9) return 1000000000;
    return static_cast<int>(std::ceil(V));
}

// The pixel nearest to a device coordinate, kept inside int range.
int RoundPixel(double V) {
    // Halves round up: 2.5 gives 3 and -2.5 gives -2. NaN and huge values are clamped the same way
    // as in ClampInt.
    if (!(V > -1e9)) return -1000000000;
    if (V > 1e9) return 1000000000;
    return static_cast<int>(std::floor(V + 0.5));
}

} // namespace

// ---------------------------------------------------------------------------
// DIBs, read by the one DIB reader (platform/formats/dib): a BITMAPINFO (header, masks, color
// table) and the rows, bottom-up unless the height is negative. The player draws them as
// top-down images of 0x00RRGGBB.

std::optional<TDib> DecodeDib(const uint8_t* Info, size_t InfoSize, const uint8_t* Bits,
                              size_t BitsSize, uint32_t Usage) {
    // Palette indices (DIB_PAL_COLORS) need a logical palette, which the player does not keep.
    if (!Info || Usage != 0) return std::nullopt;
    // Reads the header, then checks the format against the 65535-pixel side limit; a failure in
    // either step refuses the DIB.
    dib::THeader H;
    dib::TFormat F;
    if (dib::ReadHeader(Info, InfoSize, H) != dib::TFault::None ||
        dib::CheckFormat(H, kMaxDibSide, F) != dib::TFault::None)
        return std::nullopt;
    // Run-length data is not drawn.
    if (F.RLE()) return std::nullopt;
    // The color table: what the header names, as far as the bytes hold it.
    size_t Colors = 0;
    if (F.BitCount <= 8) {
        // Reads no more colors than the bytes after the header hold. A 40-byte header in a
        // 104-byte info block with 4-byte entries gives 16 colors, even if the header names 256.
        // An indexed DIB with no readable entry is refused.
        Colors = std::min<size_t>(F.TableColors, (InfoSize - H.Bytes) / F.EntrySize);
        if (Colors == 0) return std::nullopt;
    }
    const std::vector<uint32_t> Table = dib::ReadColorTable(Info + H.Bytes, Colors, F.EntrySize);
    // The pixel bytes must cover MinimumPixelBytes(F) before any row is expanded; this check is
    // what keeps every row read below inside Bits.
    if (!Bits || static_cast<int64_t>(BitsSize) < dib::MinimumPixelBytes(F)) return std::nullopt;
    TDib D;
    D.BottomUp = !F.TopDown;
    D.Image.Width = F.Width;
    D.Image.Height = F.Height;
    // CheckFormat caps each side at 65535, so the pixel count fits in size_t.
    D.Image.Pixels.resize(static_cast<size_t>(F.Width) * static_cast<size_t>(F.Height));
    // 32-bit rows without bit fields keep their fourth byte, which is not a color here.
    const bool FourthByte = F.BitCount == 32 && !F.BitFields();
    for (int32_t y = 0; y < F.Height; ++y) {
        // For bottom-up data, output row y comes from stored row Height-1-y. In a 10-row DIB,
        // output row 0 is stored row 9.
        const int32_t Stored = D.BottomUp ? F.Height - 1 - y : y;
        TRGB* Out = D.Image.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(F.Width);
        dib::ExpandRow(F, Table, Bits + static_cast<size_t>(F.Stride) * static_cast<size_t>(Stored),
                       Out);
        if (FourthByte)
            for (int32_t x = 0; x < F.Width; ++x) Out[x] &= 0xFFFFFF;
    }
    return D;
}

// A packed DIB holds header, table and pixels in one block. Everything before PackedPixelOffset is
// treated as the info part and the rest as the bits. An offset past the end of the data refuses
// the DIB.
std::optional<TDib> DecodePackedDib(const uint8_t* Data, size_t Size, uint32_t Usage) {
    if (!Data) return std::nullopt;
    dib::THeader H;
    dib::TFormat F;
    if (dib::ReadHeader(Data, Size, H) != dib::TFault::None ||
        dib::CheckFormat(H, kMaxDibSide, F) != dib::TFault::None)
        return std::nullopt;
    const int64_t Offset = dib::PackedPixelOffset(H, F);
    if (Offset > static_cast<int64_t>(Size)) return std::nullopt;
    const size_t InfoSize = static_cast<size_t>(Offset);
    return DecodeDib(Data, InfoSize, Data + InfoSize, Size - InfoSize, Usage);
}

// ---------------------------------------------------------------------------
// Transforms

TXForm TXForm::Then(const TXForm& B) const {
    // Composes two transforms: this one applies first, then B. Points are row vectors, so (x,y)
    // maps to x*M11 + y*M21 + Dx. Example: a shift of Dx=5 followed by a B that doubles x gives
    // R.Dx=10 and R.M11=2*M11.
    TXForm R;
    R.M11 = M11 * B.M11 + M12 * B.M21;
    R.M12 = M11 * B.M12 + M12 * B.M22;
    R.M21 = M21 * B.M11 + M22 * B.M21;
    R.M22 = M21 * B.M12 + M22 * B.M22;
    R.Dx = Dx * B.M11 + Dy * B.M21 + B.Dx;
    R.Dy = Dx * B.M12 + Dy * B.M22 + B.Dy;
    return R;
}

// The target rectangle is normalised and clamped. FBaseClip is its intersection with the
// rasterizer's current clip, and an empty intersection becomes the all-zero rectangle. Every later
// clip is limited to FBaseClip.
TPlayerDC::TPlayerDC(raster::TRasterizer& Target, const TMetafileInfo& Info, double Left,
                     double Top, double Right, double Bottom)
    : FTarget(Target) {
    WindowsMetafile = Info.Kind == mkWindows;
    raster::TIntRect Dest{ClampInt(std::min(Left, Right)), ClampInt(std::min(Top, Bottom)),
                          ClampInt(std::max(Left, Right)), ClampInt(std::max(Top, Bottom))};
    raster::TIntRect C = Target.Clip();
    FBaseClip = {std::max(C.Left, Dest.Left), std::max(C.Top, Dest.Top),
                 std::min(C.Right, Dest.Right), std::min(C.Bottom, Dest.Bottom)};
    if (FBaseClip.IsEmpty()) FBaseClip = {0, 0, 0, 0};
    if (WindowsMetafile) {
        // The picture's own device is a 96 pixels per inch surface of the picture's size;
        // on it the player sets up an anisotropic mapping of the bounding box (placeable) or
        // of the first window (plain) onto the whole picture. The file's own mapping records
        // change that set-up, and the picture is then stretched onto the target rectangle.
        S.MapMode = MM_ANISOTROPIC;
        double PW, PH;
        if (Info.Placeable) {
            S.WinOrgX = Info.BoxLeft, S.WinOrgY = Info.BoxTop;
            S.WinExtX = Info.BoxRight - Info.BoxLeft, S.WinExtY = Info.BoxBottom - Info.BoxTop;
            double PerInch = Info.UnitsPerInch > 0 ? Info.UnitsPerInch : 96;
            PW = std::fabs(S.WinExtX) * 96 / PerInch, PH = std::fabs(S.WinExtY) * 96 / PerInch;
        } else {
            S.WinOrgX = Info.WindowOrgX, S.WinOrgY = Info.WindowOrgY;
            S.WinExtX = Info.WindowExtX, S.WinExtY = Info.WindowExtY;
            PW = std::fabs(S.WinExtX), PH = std::fabs(S.WinExtY);
        }
        // A zero window extent would divide by zero in ToDevice, so it is forced to 1. A zero
        // picture size is forced to 1 for the same reason in FRefSX and FRefSY.
        if (S.WinExtX == 0) S.WinExtX = 1;
        if (S.WinExtY == 0) S.WinExtY = 1;
        if (!(PW > 0)) PW = 1;
        if (!(PH > 0)) PH = 1;
        S.VpOrgX = S.VpOrgY = 0;
        S.VpExtX = PW, S.VpExtY = PH;
        FPixPerMMX = FPixPerMMY = 96 / 25.4;
        FRefSX = (Right - Left) / PW, FRefSY = (Bottom - Top) / PH;
        FRefOX = Left, FRefOY = Top;
    } else {
        // Reference device pixels per 0.01 mm maps the frame onto the target rectangle.
        double MMX = Info.DeviceWidthMM > 0 ? Info.DeviceWidthMM : 1;
        double MMY = Info.DeviceHeightMM > 0 ? Info.DeviceHeightMM : 1;
        FPixPerMMX = Info.DeviceWidth > 0 ? Info.DeviceWidth / MMX : 96 / 25.4;
        FPixPerMMY = Info.DeviceHeight > 0 ? Info.DeviceHeight / MMY : 96 / 25.4;
        // The frame is in 0.01 mm and is turned into reference pixels. Example: 1920 pixels over
        // 508 mm is about 3.78 pixels per mm, so a frame right of 10000 (100 mm) lands near pixel
        // 378.
        double FL = Info.FrameLeft * FPixPerMMX / 100, FR = Info.FrameRight * FPixPerMMX / 100;
        double FT = Info.FrameTop * FPixPerMMY / 100, FB = Info.FrameBottom * FPixPerMMY / 100;
        FRefSX = FR != FL ? (Right - Left) / (FR - FL) : 1;
        FRefSY = FB != FT ? (Bottom - Top) / (FB - FT) : 1;
        // The offset is chosen so that the frame's left and top edges land exactly on Left and Top
        // after scaling.
        FRefOX = Left - FL * FRefSX;
        FRefOY = Top - FT * FRefSY;
    }
    // Runs once here so the target starts clipped to FBaseClip before any record is drawn.
    ApplyClip();
}

void TPlayerDC::SetMapMode(int Mode) {
    // An unknown mode, or the mode already in force, is ignored, so setting MM_ANISOTROPIC a
    // second time keeps the extents the file set. MM_ISOTROPIC and MM_ANISOTROPIC only change
    // MapMode and return through the default case.
    if (Mode < MM_TEXT || Mode > MM_ANISOTROPIC || Mode == S.MapMode) return;
    S.MapMode = Mode;
    // Fixed modes set both extents; the scalable ones start from the extents in force.
    double SX, SY;
    switch (Mode) {
    case MM_TEXT:
        SX = 1, SY = 1;
        break;
    case MM_LOMETRIC:
        SX = FPixPerMMX / 10, SY = -FPixPerMMY / 10;
        break;
    case MM_HIMETRIC:
        SX = FPixPerMMX / 100, SY = -FPixPerMMY / 100;
        break;
    case MM_LOENGLISH:
        // 0.01 inch is 0.254 mm, and 0.001 inch (MM_HIENGLISH) is 0.0254 mm.
        SX = FPixPerMMX * 0.254, SY = -FPixPerMMY * 0.254;
        break;
    case MM_HIENGLISH:
        SX = FPixPerMMX * 0.0254, SY = -FPixPerMMY * 0.0254;
        break;
    case MM_TWIPS:
        // A twip is 1/1440 inch, which is 25.4/1440 mm.
        SX = FPixPerMMX * 25.4 / 1440, SY = -FPixPerMMY * 25.4 / 1440;
        break;
    default:
        return;
    }
    S.WinExtX = S.WinExtY = 1;
    S.VpExtX = SX, S.VpExtY = SY;
}

namespace {
// Extents within 32-bit range and never (nearly) 0, so that scales stay finite.
bool ValidExtent(double V) {
    // NaN and infinities fail isfinite. Values under 1e-6 in size are refused because extents are
    // used as divisors or ratio factors in ToDevice.
    return std::isfinite(V) && std::fabs(V) >= 1e-6 && std::fabs(V) <= 2147483647.0;
}
} // namespace

void TPlayerDC::SetWindowExt(double X, double Y) {
    // An invalid extent leaves both extents unchanged. In the fixed modes the extents are set by
    // SetMapMode alone, so the call is ignored there.
    if (!ValidExtent(X) || !ValidExtent(Y)) return;
    if (S.MapMode != MM_ISOTROPIC && S.MapMode != MM_ANISOTROPIC) return;
    S.WinExtX = X, S.WinExtY = Y;
}

void TPlayerDC::SetViewportOrg(double X, double Y) {
    if (!std::isfinite(X) || !std::isfinite(Y)) return;
    // Clamping keeps the device coordinates derived in ToDevice finite, even though they can still
    // be far outside the target.
    S.VpOrgX = std::clamp(X, -1e12, 1e12), S.VpOrgY = std::clamp(Y, -1e12, 1e12);
}

void TPlayerDC::SetViewportExt(double X, double Y) {
    if (!ValidExtent(X) || !ValidExtent(Y)) return;
    if (S.MapMode != MM_ISOTROPIC && S.MapMode != MM_ANISOTROPIC) return;
    S.VpExtX = X, S.VpExtY = Y;
}

// Example: WinExtX 1000 scaled by 1/2 gives 500. The result still has to pass ValidExtent in
// SetWindowExt, so scaling by 0/1 is ignored.
void TPlayerDC::ScaleWindowExt(double XNum, double XDen, double YNum, double YDen) {
    if (XDen == 0 || YDen == 0) return;
    SetWindowExt(S.WinExtX * XNum / XDen, S.WinExtY * YNum / YDen);
}

void TPlayerDC::ScaleViewportExt(double XNum, double XDen, double YNum, double YDen) {
    if (XDen == 0 || YDen == 0) return;
    SetViewportExt(S.VpExtX * XNum / XDen, S.VpExtY * YNum / YDen);
}

// Modes other than 1 to 4 leave the world transform unchanged.
void TPlayerDC::ModifyWorldTransform(const TXForm& X, int Mode) {
    switch (Mode) {
    case 1:
        S.World = TXForm();
        break; // identity
    case 2:
        S.World = X.Then(S.World);
        break; // left multiply: X applies first
    case 3:
        S.World = S.World.Then(X);
        break; // right multiply
    case 4:
        S.World = X;
        break; // set
    default:
        break;
    }
}

// Maps in three steps: the world transform, then window to viewport, then picture pixels to target
// pixels through FRefS and FRefO.
TPointF TPlayerDC::ToDevice(double X, double Y) const {
    double WX = X * S.World.M11 + Y * S.World.M21 + S.World.Dx;
    double WY = X * S.World.M12 + Y * S.World.M22 + S.World.Dy;
    double SX = S.VpExtX / S.WinExtX, SY = S.VpExtY / S.WinExtY;
    // Isotropic mode uses the smaller scale for both axes and keeps each axis's sign. Example:
    // VpExt 200x-100 over WinExt 100x100 gives 2 and -1, which become 1 and -1.
    if (S.MapMode == MM_ISOTROPIC) {
        double M = std::min(std::fabs(SX), std::fabs(SY));
        SX = std::copysign(M, SX), SY = std::copysign(M, SY);
    }
    double PX = (WX - S.WinOrgX) * SX + S.VpOrgX;
    double PY = (WY - S.WinOrgY) * SY + S.VpOrgY;
    return {PX * FRefSX + FRefOX, PY * FRefSY + FRefOY};
}

// The length in target pixels of one logical unit along x, following rotation and shear. Pen
// widths, radii and font sizes are scaled by it and by DeviceScaleY.
double TPlayerDC::DeviceScaleX() const {
    TPointF A = ToDevice(0, 0), B = ToDevice(1, 0);
    return std::hypot(B.X - A.X, B.Y - A.Y);
}

double TPlayerDC::DeviceScaleY() const {
    TPointF A = ToDevice(0, 0), B = ToDevice(0, 1);
    return std::hypot(B.X - A.X, B.Y - A.Y);
}

void TPlayerDC::SaveDC() {
    // Saves beyond kMaxSavedStates are dropped. A later RestoreDC then counts only the saves that
    // were kept.
    if (static_cast<int>(FSaved.size()) >= kMaxSavedStates) return;
    FSaved.push_back(S);
}

// A negative value counts back from the newest save: -1 restores the most recent one. A positive
// value is absolute: 1 is the oldest. The restored state and every later one are removed. Example:
// with three saves, -2 gives Index 1, and one save is left. Out-of-range values and 0 are ignored.
void TPlayerDC::RestoreDC(int Relative) {
    if (FSaved.empty()) return;
    size_t Index;
    if (Relative < 0) {
        if (static_cast<size_t>(-static_cast<int64_t>(Relative)) > FSaved.size()) return;
        Index = FSaved.size() - static_cast<size_t>(-static_cast<int64_t>(Relative));
    } else {
        if (Relative == 0 || static_cast<size_t>(Relative) > FSaved.size()) return;
        Index = static_cast<size_t>(Relative) - 1;
    }
    S = FSaved[Index];
    FSaved.resize(Index);
    // The restored state may hold a different clip, so the target has to be updated.
    ApplyClip();
}

// ---------------------------------------------------------------------------
// Clipping

void TPlayerDC::ApplyClip() {
    // The target always gets the base clip cut down to the region's bounds. The region itself is
    // passed only when it is not a plain rectangle, and is null when there is no clip.
    raster::TIntRect C = FBaseClip;
    const raster::TRegion* Region = nullptr;
    if (S.Clip) {
        raster::TIntRect R = S.Clip->Bounds();
        C.Left = std::max(C.Left, R.Left), C.Top = std::max(C.Top, R.Top);
        C.Right = std::min(C.Right, R.Right), C.Bottom = std::min(C.Bottom, R.Bottom);
        if (!S.Clip->IsRect()) Region = S.Clip.get();
    }
    FTarget.SetClip(C);
    FTarget.SetClipRegion(Region);
}

void TPlayerDC::DeviceBox(double L, double T, double R, double B, double& DL, double& DT,
                          double& DR, double& DB) const {
    // All four corners are mapped because rotation or mirroring can move any corner to any side.
    // The result is their axis-aligned bounding box.
    TPointF P0 = ToDevice(L, T), P1 = ToDevice(R, B);
    TPointF P2 = ToDevice(L, B), P3 = ToDevice(R, T);
    DL = std::min({P0.X, P1.X, P2.X, P3.X});
    DR = std::max({P0.X, P1.X, P2.X, P3.X});
    DT = std::min({P0.Y, P1.Y, P2.Y, P3.Y});
    DB = std::max({P0.Y, P1.Y, P2.Y, P3.Y});
}

raster::TIntRect TPlayerDC::DeviceRect(double L, double T, double R, double B) const {
    double DL, DT, DR, DB;
    DeviceBox(L, T, R, B, DL, DT, DR, DB);
    return {ClampInt(DL), ClampInt(DT), ClampInt(DR), ClampInt(DB)};
}

// The clip becomes (clip Op R), both limited to the target rectangle; an operation the
// region bounds refuse leaves the clip as it was.
void TPlayerDC::CombineClip(const raster::TRegion& R, raster::TRegion::TOp Op) {
    // The new region is first limited to the target rectangle. With no clip yet, the target
    // rectangle stands in as the current clip, so an RGN_DIFF on a fresh DC cuts the rectangle out
    // of the whole target. Combine returns nothing when the budget refuses, and then the clip
    // stays as it was.
    raster::TRegion Base(FBaseClip);
    auto Limited = raster::TRegion::Combine(R, Base, raster::TRegion::roAnd, FTarget.Budget());
    if (!Limited) return;
    auto Out = raster::TRegion::Combine(S.Clip ? *S.Clip : Base, *Limited, Op, FTarget.Budget());
    if (!Out) return;
    // A new shared region is made, so saved states that hold the previous one keep it unchanged.
    S.Clip = std::make_shared<const raster::TRegion>(std::move(*Out));
    ApplyClip();
}

void TPlayerDC::IntersectClipRect(double L, double T, double R, double B) {
    CombineClip(raster::TRegion(DeviceRect(L, T, R, B)), raster::TRegion::roAnd);
}

void TPlayerDC::ExcludeClipRect(double L, double T, double R, double B) {
    CombineClip(raster::TRegion(DeviceRect(L, T, R, B)), raster::TRegion::roDiff);
}

void TPlayerDC::OffsetClipRgn(double DX, double DY) {
    if (!S.Clip) return;
    // Logical distances in device pixels (the world transform's rotation is not followed).
    TPointF O = ToDevice(0, 0), P = ToDevice(DX, DY);
    // The offset passes through ToDevice, so it follows mapping scale and sign and is rounded to
    // whole pixels. A NaN or infinite result leaves the clip unchanged.
    double X = std::round(P.X - O.X), Y = std::round(P.Y - O.Y);
    if (!std::isfinite(X) || !std::isfinite(Y)) return;
    S.Clip = std::make_shared<const raster::TRegion>(
        S.Clip->Offset(static_cast<int64_t>(std::clamp(X, -4e9, 4e9)),
                       static_cast<int64_t>(std::clamp(Y, -4e9, 4e9))));
    ApplyClip();
}

// The rectangles are already in reference device pixels, so only the reference-to-target scale and
// offset are applied. The window, viewport and world transform are not. A null list with RGN_COPY
// clears the clip, and with any other mode does nothing.
void TPlayerDC::SelectClipRects(const std::vector<raster::TIntRect>* Rects, int Mode) {
    if (!Rects) {
        if (Mode == RGN_COPY) ResetClip();
        return;
    }
    // Reference device pixels to the target, as the drawing of the picture maps them.
    std::vector<raster::TIntRect> Device;
    Device.reserve(Rects->size());
    for (const raster::TIntRect& R : *Rects) {
        double L = R.Left * FRefSX + FRefOX, Rt = R.Right * FRefSX + FRefOX;
        double T = R.Top * FRefSY + FRefOY, B = R.Bottom * FRefSY + FRefOY;
        Device.push_back({ClampInt(std::min(L, Rt)), ClampInt(std::min(T, B)),
                          ClampInt(std::max(L, Rt)), ClampInt(std::max(T, B))});
    }
    auto Region = raster::TRegion::FromRects(std::move(Device), FTarget.Budget());
    if (!Region) return;
    switch (Mode) {
    case RGN_COPY: {
        // Moving the clip out makes CombineClip combine with the target rectangle alone, which
        // makes this a copy. If the combine is refused, S.Clip is still null and the old clip is
        // put back.
        auto Old = std::move(S.Clip);
        CombineClip(*Region, raster::TRegion::roAnd); // against the whole target
        if (!S.Clip) S.Clip = std::move(Old);         // refused: the clip stays
        break;
    }
    case RGN_AND:
        CombineClip(*Region, raster::TRegion::roAnd);
        break;
    case RGN_OR:
        if (S.Clip) CombineClip(*Region, raster::TRegion::roOr); // no clip: all stays drawn
        break;
    case RGN_XOR:
        CombineClip(*Region, raster::TRegion::roXor);
        break;
    case RGN_DIFF:
        CombineClip(*Region, raster::TRegion::roDiff);
        break;
    default:
        break;
    }
}

void TPlayerDC::ResetClip() {
    S.Clip.reset();
    ApplyClip();
}

// ---------------------------------------------------------------------------
// Pens and brushes

double TPlayerDC::PenWidthDevice() const {
    // Cosmetic and zero-width pens are always 1 pixel. A geometric pen scales by the geometric
    // mean of the two axis scales, so width 10 with scales 2 and 0.5 stays 10.
    if (S.Pen.Cosmetic || S.Pen.Width <= 0) return 1;
    return S.Pen.Width * std::sqrt(DeviceScaleX() * DeviceScaleY());
}

// A solid brush only needs the color. A hatch draws its gaps in the background color only in
// OPAQUE mode. The pattern is borrowed as a raw pointer from the brush's shared pointer, so the
// paint must be used while that brush is still selected.
raster::TPaint TPlayerDC::BrushPaint() const {
    raster::TPaint P;
    P.Color = S.Brush.Color;
    if (S.Brush.Style == BS_HATCHED) {
        P.Kind = raster::TPaint::pkHatch;
        P.Hatch = S.Brush.Hatch;
        P.Opaque = S.BkMode == OPAQUE;
        P.BkColor = S.BkColor;
    } else if (S.Brush.Pattern) {
        P.Kind = raster::TPaint::pkPattern;
        P.Pattern = S.Brush.Pattern.get();
    }
    return P;
}

void TPlayerDC::FillDevice(const TPolygonSet& Polys, raster::TFillRule Rule) {
    if (S.Brush.Style == BS_NULL || Polys.empty()) return;
    FTarget.FillPolygons(Polys, Rule, BrushPaint());
}

void TPlayerDC::StrokeFigures(const std::vector<TPathFigure>& Figures) {
    // Only the style bits of the pen are used here; the other bits of S.Pen.Style are masked off.
    int Style = S.Pen.Style & PS_STYLE_MASK;
    if (Style == PS_NULL) return;
    double W = PenWidthDevice();
    // One-pixel pens draw their style's dash pattern (pixels on, off, ...); wider ones are
    // solid.
    static const uint8_t Dash[] = {18, 6}, Dot[] = {3, 3}, DashDot[] = {9, 6, 3, 6},
                         DashDotDot[] = {9, 3, 3, 3, 3, 3}, Alternate[] = {1, 1};
    raster::TLineStyle Line;
    Line.Opaque = S.BkMode == OPAQUE;
    Line.BkColor = S.BkColor;
    auto Use = [&](const uint8_t* Runs, int Count) { Line.Runs = Runs, Line.Count = Count; };
    switch (Style) {
    case PS_DASH:
        Use(Dash, 2);
        break;
    case PS_DOT:
        Use(Dot, 2);
        break;
    case PS_DASHDOT:
        Use(DashDot, 4);
        break;
    case PS_DASHDOTDOT:
        Use(DashDotDot, 6);
        break;
    case PS_ALTERNATE:
        Use(Alternate, 2);
        break;
    default:
        break;
    }
    for (const TPathFigure& F : Figures) {
        // Pens under 1.5 pixels draw thin lines that can carry a dash pattern. A one-point figure
        // draws a single pixel, because a thin polyline needs two points. Wider pens always stroke
        // solid at width W.
        if (W < 1.5) {
            if (F.Points.size() == 1) {
                FTarget.SetPixel(RoundPixel(F.Points[0].X), RoundPixel(F.Points[0].Y), S.Pen.Color);
                continue;
            }
            FTarget.ThinPolyline(F.Points, F.Closed, S.Pen.Color, Line.Runs ? &Line : nullptr);
        } else {
            FTarget.StrokePolyline(F.Points, F.Closed, W, S.Pen.Color);
        }
    }
}

void TPlayerDC::Emit(const TPolygonSet& Fill, const std::vector<TPathFigure>& Outline) {
    // In path mode the fill polygons are dropped and only the outline figures are kept; FillPath
    // later rebuilds the fill from them. Growth stops once the number of figures passes
    // kMaxPathPoints.
    if (FInPath) {
        for (const TPathFigure& F : Outline) {
            if (FPath.size() > kMaxPathPoints) return;
            FPath.push_back(F);
        }
        return;
    }
    // The fill is drawn before the outline, so the pen always covers the edge of the fill.
    FillDevice(Fill, S.PolyFillMode == WINDING ? raster::frWinding : raster::frAlternate);
    StrokeFigures(Outline);
}

// ---------------------------------------------------------------------------
// Lines and curves

TPathFigure& TPlayerDC::CurrentFigure() {
    // Starts a new figure at the current position when the path is empty or its last figure is
    // closed, so a LineTo right after BeginPath starts from the current position.
    if (FPath.empty() || FPath.back().Closed) {
        FPath.push_back({});
        FPath.back().Points.push_back(ToDevice(S.CurX, S.CurY));
    }
    return FPath.back();
}

void TPlayerDC::MoveTo(double X, double Y) {
    S.CurX = X, S.CurY = Y;
    // The current position changes even outside path mode. Inside a path, a figure that holds only
    // its start point is reused, so MoveTo after MoveTo leaves no one-point figures behind.
    if (FInPath && FPath.size() < kMaxPathPoints) {
        if (!FPath.empty() && !FPath.back().Closed && FPath.back().Points.size() <= 1)
            FPath.back().Points.clear();
        else
            FPath.push_back({});
        FPath.back().Points.push_back(ToDevice(X, Y));
    }
}

void TPlayerDC::LineTo(double X, double Y) {
    // Routed through PolylineTo, so the path and non-path cases and the current-position update
    // are handled in one place.
    PolylineTo({{X, Y}});
}

void TPlayerDC::Polyline(const TPolygon& Pts) {
    // Polyline leaves the current position unchanged, unlike PolylineTo. Lists of fewer than two
    // points draw nothing.
    if (Pts.size() < 2) return;
    TPathFigure F;
    for (const TPointF& P : Pts) F.Points.push_back(ToDevice(P.X, P.Y));
    Emit({}, {F});
}

void TPlayerDC::PolylineTo(const TPolygon& Pts) {
    if (Pts.empty()) return;
    if (FInPath) {
        TPathFigure& F = CurrentFigure();
        for (const TPointF& P : Pts) {
            if (F.Points.size() > kMaxPathPoints) break;
            F.Points.push_back(ToDevice(P.X, P.Y));
        }
    } else {
        TPathFigure F;
        F.Points.push_back(ToDevice(S.CurX, S.CurY));
        for (const TPointF& P : Pts) F.Points.push_back(ToDevice(P.X, P.Y));
        StrokeFigures({F});
    }
    // Both branches leave the current position at the last point given.
    S.CurX = Pts.back().X, S.CurY = Pts.back().Y;
}

void TPlayerDC::PolyPolyline(const TPolygonSet& Lines) {
    std::vector<TPathFigure> Figs;
    for (const TPolygon& L : Lines) {
        if (L.size() < 2) continue;
        TPathFigure F;
        for (const TPointF& P : L) F.Points.push_back(ToDevice(P.X, P.Y));
        Figs.push_back(std::move(F));
    }
    Emit({}, Figs);
}

// Polygons with fewer than two points are skipped. Every other one is closed and filled together
// in one call under the fill mode, so overlapping polygons interact by that rule.
void TPlayerDC::PolyPolygon(const TPolygonSet& Polys) {
    TPolygonSet Fill;
    std::vector<TPathFigure> Figs;
    for (const TPolygon& L : Polys) {
        if (L.size() < 2) continue;
        TPathFigure F;
        F.Closed = true;
        for (const TPointF& P : L) F.Points.push_back(ToDevice(P.X, P.Y));
        Fill.push_back(F.Points);
        Figs.push_back(std::move(F));
    }
    Emit(Fill, Figs);
}

void TPlayerDC::PolyBezier(const TPolygon& Pts) {
    // Needs 1+3n points. Points after the last full segment are ignored: 6 points draw one
    // segment, and the last two points are dropped.
    if (Pts.size() < 4) return;
    TPathFigure F;
    TPointF P0 = ToDevice(Pts[0].X, Pts[0].Y);
    F.Points.push_back(P0);
    for (size_t i = 1; i + 2 < Pts.size(); i += 3) {
        TPointF P1 = ToDevice(Pts[i].X, Pts[i].Y), P2 = ToDevice(Pts[i + 1].X, Pts[i + 1].Y);
        TPointF P3 = ToDevice(Pts[i + 2].X, Pts[i + 2].Y);
        raster::AppendBezier(F.Points, P0, P1, P2, P3);
        P0 = P3;
    }
    Emit({}, {F});
}

void TPlayerDC::PolyBezierTo(const TPolygon& Pts) {
    // The current position moves to the end of each completed segment. Leftover points after the
    // last full group of three are ignored.
    if (Pts.size() < 3) return;
    TPathFigure Loose;
    // Inside a path the curve extends the open figure. Otherwise it goes into a one-off figure
    // that starts at the current position and is stroked at once.
    TPathFigure& F = FInPath ? CurrentFigure() : Loose;
    if (!FInPath) F.Points.push_back(ToDevice(S.CurX, S.CurY));
    TPointF P0 = F.Points.back();
    size_t i = 0;
    for (; i + 2 < Pts.size(); i += 3) {
        if (F.Points.size() > kMaxPathPoints) break;
        TPointF P1 = ToDevice(Pts[i].X, Pts[i].Y), P2 = ToDevice(Pts[i + 1].X, Pts[i + 1].Y);
        TPointF P3 = ToDevice(Pts[i + 2].X, Pts[i + 2].Y);
        raster::AppendBezier(F.Points, P0, P1, P2, P3);
        P0 = P3;
        S.CurX = Pts[i + 2].X, S.CurY = Pts[i + 2].Y;
    }
    if (!FInPath) StrokeFigures({F});
}

// Enters path mode for a while, so MoveTo, LineTo and PolyBezierTo build the figures. Any earlier
// path is set aside in Saved and restored afterwards. Types needs one entry per point. A Bezier
// type with fewer than three points left is skipped.
void TPlayerDC::PolyDraw(const TPolygon& Pts, const uint8_t* Types) {
    // PT_CLOSEFIGURE 1, PT_LINETO 2, PT_BEZIERTO 4, PT_MOVETO 6.
    bool WasInPath = FInPath;
    std::vector<TPathFigure> Saved;
    if (!WasInPath) {
        Saved.swap(FPath);
        FInPath = true;
    }
    for (size_t i = 0; i < Pts.size(); ++i) {
        int T = Types[i] & ~1;
        if (T == 6) {
            MoveTo(Pts[i].X, Pts[i].Y);
        } else if (T == 2) {
            LineTo(Pts[i].X, Pts[i].Y);
        } else if (T == 4 && i + 2 < Pts.size()) {
            PolyBezierTo({Pts[i], Pts[i + 1], Pts[i + 2]});
            // Skips ahead to the curve's last point, so the close flag tested below is the one on
            // that end point.
            i += 2;
        }
        if (Types[i] & 1) CloseFigure();
    }
    if (!WasInPath) {
        FInPath = false;
        std::vector<TPathFigure> Figs;
        Figs.swap(FPath);
        FPath.swap(Saved);
        StrokeFigures(Figs);
    }
}

void TPlayerDC::Rectangle(double L, double T, double R, double B) {
    double DL, DT, DR, DB;
    DeviceBox(L, T, R, B, DL, DT, DR, DB);
    bool NoPen = (S.Pen.Style & PS_STYLE_MASK) == PS_NULL;
    // Without a pen the filled area is one pixel narrower and shorter, as on the platform.
    TPolygon Fill{{DL, DT}, {DR - NoPen, DT}, {DR - NoPen, DB - NoPen}, {DL, DB - NoPen}};
    TPathFigure F;
    F.Closed = true;
    // Example: a device box from 0 to 10 has its outline on pixels 0 and 9. The right and bottom
    // edges are exclusive, while the filled polygon reaches 10 when a pen is drawn.
    F.Points = {{DL, DT}, {DR - 1, DT}, {DR - 1, DB - 1}, {DL, DB - 1}};
    Emit({Fill}, {F});
}

void TPlayerDC::RoundRect(double L, double T, double R, double B, double W, double H) {
    double DL, DT, DR, DB;
    DeviceBox(L, T, R, B, DL, DT, DR, DB);
    // W and H are the corner ellipse's full width and height in logical units. Each radius is
    // capped at half the box, so an oversized corner turns the shape into an ellipse.
    double RX = std::min(std::fabs(W * DeviceScaleX()) / 2, (DR - DL) / 2);
    double RY = std::min(std::fabs(H * DeviceScaleY()) / 2, (DB - DT) / 2);
    auto Shape = [&](double l, double t, double r, double b, double rx, double ry) {
        TPolygon P;
        raster::AppendEllipseArc(P, r - rx, t + ry, rx, ry, 0, kPi / 2);
        raster::AppendEllipseArc(P, l + rx, t + ry, rx, ry, kPi / 2, kPi);
        raster::AppendEllipseArc(P, l + rx, b - ry, rx, ry, kPi, 3 * kPi / 2);
        raster::AppendEllipseArc(P, r - rx, b - ry, rx, ry, 3 * kPi / 2, 2 * kPi);
        return P;
    };
    TPathFigure F;
    F.Closed = true;
    F.Points = Shape(DL, DT, DR - 1, DB - 1, std::max(0.0, RX - 0.5), std::max(0.0, RY - 0.5));
    Emit({Shape(DL - 0.5, DT - 0.5, DR - 0.5, DB - 0.5, RX, RY)}, {F});
}

void TPlayerDC::Ellipse(double L, double T, double R, double B) {
    double DL, DT, DR, DB;
    DeviceBox(L, T, R, B, DL, DT, DR, DB);
    // Example: a box from 0 to 10 gives centre 4.5 and outline radius 4.5, so the outline touches
    // pixels 0 and 9. The fill radius of 5 covers them fully.
    double CX = (DL + DR - 1) / 2, CY = (DT + DB - 1) / 2;
    double RX = std::max(0.0, (DR - DL - 1) / 2), RY = std::max(0.0, (DB - DT - 1) / 2);
    TPathFigure F;
    F.Closed = true;
    F.Points = raster::EllipsePolygon(CX, CY, RX, RY);
    Emit({raster::EllipsePolygon(CX, CY, RX + 0.5, RY + 0.5)}, {F});
}

void TPlayerDC::Arc(TArcKind Kind, double L, double T, double R, double B, double XS, double YS,
                    double XE, double YE) {
    double DL, DT, DR, DB;
    DeviceBox(L, T, R, B, DL, DT, DR, DB);
    double CX = (DL + DR - 1) / 2, CY = (DT + DB - 1) / 2;
    // The radii never fall below 0.5, so the angle divisions below never divide by zero.
    double RX = std::max(0.5, (DR - DL - 1) / 2), RY = std::max(0.5, (DB - DT - 1) / 2);
    TPointF PS = ToDevice(XS, YS), PE = ToDevice(XE, YE);
    // The start and end points are turned into angles on the unit circle of the ellipse, with y
    // flipped to point up. Only their direction from the centre counts, not their distance.
    double A0 = std::atan2(-(PS.Y - CY) / RY, (PS.X - CX) / RX);
    double A1 = std::atan2(-(PE.Y - CY) / RY, (PE.X - CX) / RX);
    // The direction is counter-clockwise in logical space; a mirroring mapping turns it round.
    TPointF O = ToDevice(0, 0), UX = ToDevice(1, 0), UY = ToDevice(0, 1);
    double Det = (UX.X - O.X) * (UY.Y - O.Y) - (UX.Y - O.Y) * (UY.X - O.X);
    bool CCW = (S.ArcDirection != AD_CLOCKWISE) == (Det >= 0);
    // The end angle is moved past the start by whole turns, so the sweep runs the chosen way for
    // at most one turn. Equal start and end points draw a full ellipse.
    if (CCW) {
        while (A1 <= A0) A1 += 2 * kPi;
    } else {
        while (A1 >= A0) A1 -= 2 * kPi;
    }
    TPathFigure F;
    if (Kind == akArcTo) {
        if (FInPath) {
            TPathFigure& C = CurrentFigure();
            raster::AppendEllipseArc(C.Points, CX, CY, RX, RY, A0, A1);
        } else {
            F.Points.push_back(ToDevice(S.CurX, S.CurY));
            raster::AppendEllipseArc(F.Points, CX, CY, RX, RY, A0, A1);
            StrokeFigures({F});
        }
        const TPointF& End = FInPath ? FPath.back().Points.back() : F.Points.back();
        // Back to logical coordinates for the current position: invert the mapping.
        TPointF O2 = ToDevice(0, 0);
        double a = UX.X - O2.X, b = UX.Y - O2.Y, c = UY.X - O2.X, d = UY.Y - O2.Y;
        // With a singular mapping the current position is left where it was, instead of dividing
        // by a zero determinant.
        if (std::fabs(Det) > 1e-12) {
            double ex = End.X - O2.X, ey = End.Y - O2.Y;
            S.CurX = (ex * d - ey * c) / Det;
            S.CurY = (ey * a - ex * b) / Det;
        }
        return;
    }
    raster::AppendEllipseArc(F.Points, CX, CY, RX, RY, A0, A1);
    if (Kind == akArc) {
        Emit({}, {F});
        return;
    }
    // A pie closes through the centre point. A chord closes straight from the arc's end back to
    // its start.
    if (Kind == akPie) F.Points.push_back({CX, CY});
    F.Closed = true;
    Emit({F.Points}, {F});
}

void TPlayerDC::AngleArc(double X, double Y, double Radius, double StartDeg, double SweepDeg) {
    // NaN angles and sweeps over 100 turns are ignored. The radius is scaled separately on each
    // axis, so a non-uniform mapping draws an elliptical arc.
    if (!std::isfinite(StartDeg) || !std::isfinite(SweepDeg) || std::fabs(SweepDeg) > 36000) return;
    TPointF C = ToDevice(X, Y);
    double RX = Radius * DeviceScaleX(), RY = Radius * DeviceScaleY();
    double A0 = StartDeg * kPi / 180, A1 = (StartDeg + SweepDeg) * kPi / 180;
    TPolygon Arc;
    raster::AppendEllipseArc(Arc, C.X, C.Y, RX, RY, A0, A1);
    if (Arc.empty()) return;
    if (FInPath) {
        TPathFigure& F = CurrentFigure();
        F.Points.insert(F.Points.end(), Arc.begin(), Arc.end());
    } else {
        TPathFigure F;
        F.Points.push_back(ToDevice(S.CurX, S.CurY));
        F.Points.insert(F.Points.end(), Arc.begin(), Arc.end());
        StrokeFigures({F});
    }
    // The new current position is computed in logical units from the end angle. Y is reduced by
    // the sine, the same flip used for device angles.
    S.CurX = X + Radius * std::cos(A1);
    S.CurY = Y - Radius * std::sin(A1);
}

void TPlayerDC::SetPixel(double X, double Y, TRGB Color) {
    TPointF P = ToDevice(X, Y);
    FTarget.SetPixel(RoundPixel(P.X), RoundPixel(P.Y), Color);
}

// ---------------------------------------------------------------------------
// Paths

void TPlayerDC::BeginPath() {
    // Any path collected before is discarded.
    FPath.clear();
    FInPath = true;
}

void TPlayerDC::AbortPath() {
    FPath.clear();
    FInPath = false;
}

void TPlayerDC::CloseFigure() {
    // Ignored outside a path or on an already closed figure. The new open figure starts at the
    // closed figure's first point, so drawing continues from there.
    if (!FInPath || FPath.empty() || FPath.back().Closed) return;
    TPathFigure& F = FPath.back();
    F.Closed = true;
    // The next figure starts where this one did.
    TPointF Start = F.Points.front();
    FPath.push_back({});
    FPath.back().Points.push_back(Start);
}

// Figures with fewer than three points enclose no area and are dropped. Path mode ends and the
// path is emptied, even when nothing is filled.
void TPlayerDC::FillPath() {
    FInPath = false;
    TPolygonSet Polys;
    for (const TPathFigure& F : FPath)
        if (F.Points.size() > 2) Polys.push_back(F.Points);
    FillDevice(Polys, S.PolyFillMode == WINDING ? raster::frWinding : raster::frAlternate);
    FPath.clear();
}

// Figures need at least two points to be stroked. The path is consumed exactly as in FillPath.
void TPlayerDC::StrokePath() {
    FInPath = false;
    std::vector<TPathFigure> Figs;
    for (const TPathFigure& F : FPath)
        if (F.Points.size() > 1) Figs.push_back(F);
    StrokeFigures(Figs);
    FPath.clear();
}

void TPlayerDC::StrokeAndFillPath() {
    // FillPath empties FPath, so a copy is kept for the stroke. The fill is drawn first so the
    // outline lies on top.
    std::vector<TPathFigure> Keep = FPath;
    FillPath();
    FPath = std::move(Keep);
    StrokePath();
}

// ---------------------------------------------------------------------------
// Text

void TPlayerDC::TextOut(double X, double Y, const std::u32string& Text,
                        const std::vector<double>& Dx, int Options, const double* Rect) {
    // Inside a path the call draws nothing at all, not even the opaque rectangle.
    if (FInPath) return; // text outlines in paths are not supported
    // The ETO_OPAQUE rectangle is painted even when the text is empty.
    if (Rect && (Options & ETO_OPAQUE)) {
        double DL, DT, DR, DB;
        DeviceBox(Rect[0], Rect[1], Rect[2], Rect[3], DL, DT, DR, DB);
        FTarget.FillRect({ClampInt(DL), ClampInt(DT), ClampInt(DR), ClampInt(DB)},
                         raster::TPaint::Solid(S.BkColor));
    }
    if (Text.empty()) return;
    raster::TIntRect SavedClip = FTarget.Clip();
    if (Rect && (Options & ETO_CLIPPED)) {
        double DL, DT, DR, DB;
        DeviceBox(Rect[0], Rect[1], Rect[2], Rect[3], DL, DT, DR, DB);
        raster::TIntRect C = SavedClip;
        FTarget.SetClip({std::max(C.Left, ClampInt(DL)), std::max(C.Top, ClampInt(DT)),
                         std::min(C.Right, ClampInt(DR)), std::min(C.Bottom, ClampInt(DB))});
    }
    // With TA_UPDATECP the given position is ignored and the text starts at the current position.
    if (S.TextAlign & TA_UPDATECP) X = S.CurX, Y = S.CurY;

    // Font size and angle in device terms.
    text::TFontRequest R;
    R.Face = S.Font.Face;
    R.Weight = S.Font.Weight == 0 ? 400 : S.Font.Weight;
    R.Italic = S.Font.Italic;
    R.Charset = S.Font.Charset;
    double ScaleY = DeviceScaleY(), ScaleX = DeviceScaleX();
    TPointF O = ToDevice(0, 0), UX = ToDevice(1, 0);
    // The angle of the logical x axis on the device, with y flipped so that positive means
    // counter-clockwise. Escapement is in tenths of a degree, so 900 adds 90.
    double WorldAngle = std::atan2(-(UX.Y - O.Y), UX.X - O.X) * 180 / kPi;
    double Angle = S.Font.Escapement / 10.0 + WorldAngle;
    R.AngleDegrees = Angle;
    // A negative height gives the em size directly. A positive height gives the cell height, which
    // EmForCellHeight turns into an em. Zero uses 16 logical units.
    double H = std::fabs(static_cast<double>(S.Font.Height)) * ScaleY;
    if (S.Font.Height == 0) H = 16 * ScaleY; // the platform's default size in logical units
    R.EmPixels = S.Font.Height > 0 ? text::EmForCellHeight(R, H) : H;
    text::TFontMetrics M = text::Metrics(R);

    double A = Angle * kPi / 180;
    TPointF Dir{std::cos(A), -std::sin(A)}; // along the baseline, device
    TPointF Up{-std::sin(A), -std::cos(A)};

    // Glyph origins along the baseline (device distances from the reference point).
    std::vector<std::shared_ptr<const text::TGlyph>> Glyphs;
    std::vector<double> Pos;
    double Pen = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
        auto G = text::Glyph(R, Text[i]);
        Glyphs.push_back(G);
        Pos.push_back(Pen);
        // Dx entries are advances in logical units scaled by ScaleX. Example: Dx {10} with ScaleX
        // 2 puts the second glyph at 20. Characters past the end of Dx use the glyph's own
        // advance, and a missing glyph advances 0.
        if (i < Dx.size())
            Pen += Dx[i] * ScaleX;
        else
            Pen += G ? G->Advance : 0;
    }
    double Total = Pen;
    double Shift = 0;
    // Centre and right alignment move the whole run back along the baseline by half or all of its
    // width.
    int Horz = S.TextAlign & TA_HORZ_MASK;
    if (Horz == TA_CENTER)
        Shift = -Total / 2;
    else if (Horz == TA_RIGHT)
        Shift = -Total;
    double Lift = 0; // baseline offset along Up
    int Vert = S.TextAlign & TA_VERT_MASK;
    // TA_BOTTOM lifts the baseline by the descent. TA_BASELINE leaves it at the reference point.
    if (Vert == 0)
        Lift = -M.Ascent; // reference point at the top of the cell
    else if (Vert == TA_BOTTOM)
        Lift = M.Descent;
    TPointF Ref = ToDevice(X, Y);
    TPointF Base{Ref.X + Dir.X * Shift + Up.X * Lift, Ref.Y + Dir.Y * Shift + Up.Y * Lift};

    // The background box covers the whole run from ascent to descent. It is skipped when
    // ETO_OPAQUE has already painted the rectangle.
    if (S.BkMode == OPAQUE && !(Options & ETO_OPAQUE)) {
        TPolygon Box;
        auto P = [&](double Along, double Height) {
            return TPointF{Base.X + Dir.X * Along + Up.X * Height,
                           Base.Y + Dir.Y * Along + Up.Y * Height};
        };
        Box = {P(0, M.Ascent), P(Total, M.Ascent), P(Total, -M.Descent), P(0, -M.Descent)};
        FTarget.FillPolygons({Box}, raster::frWinding, raster::TPaint::Solid(S.BkColor));
    }
    for (size_t i = 0; i < Glyphs.size(); ++i) {
        const auto& G = Glyphs[i];
        if (!G || G->Bits.empty()) continue;
        double OX = Base.X + Dir.X * Pos[i], OY = Base.Y + Dir.Y * Pos[i];
        // The glyph bitmap sits Left pixels right of the rounded origin and Top pixels above the
        // baseline.
        int GX = RoundPixel(OX) + G->Left;
        int GY = RoundPixel(OY) - G->Top;
        FTarget.DrawMonoBitmap(G->Bits.data(), G->Width, G->Rows, G->Pitch, GX, GY, S.TextColor);
    }
    auto Bar = [&](double Offset, double Thick) { // a line along the text, Offset below base
        auto P = [&](double Along, double Down) {
            return TPointF{Base.X + Dir.X * Along - Up.X * Down,
                           Base.Y + Dir.Y * Along - Up.Y * Down};
        };
        TPolygon B{P(0, Offset), P(Total, Offset), P(Total, Offset + Thick), P(0, Offset + Thick)};
        FTarget.FillPolygons({B}, raster::frWinding, raster::TPaint::Solid(S.TextColor));
    };
    // The line thickness is the em divided by 14, rounded and at least 1, so an em of 28 gives 2.
    // The underline sits half the descent below the baseline, and the strikeout a third of the
    // ascent above it.
    double Thick = std::max(1.0, std::round(R.EmPixels / 14));
    if (S.Font.Underline) Bar(std::max(1.0, M.Descent / 2), Thick);
    if (S.Font.StrikeOut) Bar(-M.Ascent / 3, Thick);
    FTarget.SetClip(SavedClip);

    if (S.TextAlign & TA_UPDATECP) {
        // The run's device width is turned back into logical units along x only. CurY keeps its
        // value.
        S.CurX = X + (ScaleX > 0 ? Total / ScaleX : 0);
    }
}

// ---------------------------------------------------------------------------
// Bitmaps

void TPlayerDC::StretchDib(const TDib& Dib, double XDest, double YDest, double WDest, double HDest,
                           int XSrc, int YSrc, int WSrc, int HSrc, uint32_t Rop,
                           bool SourceFromBottom) {
    if (FInPath) return;
    raster::TBlitOp Op;
    // The six common ternary raster operations map directly to blit operations.
    switch (Rop) {
    case 0x00CC0020:
        Op = raster::boSrcCopy;
        break;
    case 0x00EE0086:
        Op = raster::boSrcPaint;
        break;
    case 0x008800C6:
        Op = raster::boSrcAnd;
        break;
    case 0x00660046:
        Op = raster::boSrcInvert;
        break;
    case 0x00330008:
        Op = raster::boNotSrcCopy;
        break;
    case 0x00440328:
        Op = raster::boSrcErase;
        break;
    default:
        // Any other operation with 0x00CC in its high word, and 0, is drawn as a copy. The rest go
        // to PatBlt, which draws only the four operations it knows.
        if ((Rop >> 16) == 0x00CC || Rop == 0) {
            Op = raster::boSrcCopy;
            break;
        }
        PatBlt(XDest, YDest, WDest, HDest, Rop); // operations without a source
        return;
    }
    int64_t Y = YSrc;
    // The source rectangle of a bottom-up DIB counts from its lowest row.
    if (SourceFromBottom && Dib.BottomUp) Y = int64_t{Dib.Image.Height} - (int64_t{YSrc} + HSrc);
    // Only two opposite corners are mapped, so the image stays axis-aligned under rotation. A
    // mirroring mapping swaps the corners, which lets StretchImage flip the image.
    TPointF P0 = ToDevice(XDest, YDest), P1 = ToDevice(XDest + WDest, YDest + HDest);
    FTarget.StretchImage(Dib.Image, XSrc, Y, WSrc, HSrc, P0.X, P0.Y, P1.X, P1.Y, Op);
}

void TPlayerDC::PatBlt(double X, double Y, double W, double H, uint32_t Rop) {
    if (FInPath) return;
    double DL, DT, DR, DB;
    DeviceBox(X, Y, X + W, Y + H, DL, DT, DR, DB);
    raster::TIntRect R{ClampInt(DL), ClampInt(DT), ClampInt(DR), ClampInt(DB)};
    switch (Rop) {
    case 0x00F00021: // PATCOPY
        // PATCOPY with a null brush leaves the target unchanged.
        if (S.Brush.Style != BS_NULL) FTarget.FillRect(R, BrushPaint());
        break;
    case 0x00000042:
        FTarget.FillRect(R, raster::TPaint::Solid(0));
        break; // BLACKNESS
    case 0x00FF0062:
        FTarget.FillRect(R, raster::TPaint::Solid(0xFFFFFF));
        break; // WHITENESS
    case 0x00550009:
        FTarget.InvertRect(R);
        break; // DSTINVERT
    default:
        break; // other operations are not drawn
    }
}

} // namespace mv::metafile
