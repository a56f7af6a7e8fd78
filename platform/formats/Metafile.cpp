/*
 * Keeps a metafile as the exact bytes it was read from, plus the header facts that
 * ReadMetafileInfo extracts, and plays those bytes onto canvases. The stream, clipboard and memory
 * loaders all funnel into LoadFromBytes. It parses before it replaces anything, so FData, FInfo
 * and the reported size change together. FWidth and FHeight start as the parsed size, but the
 * setters can override them without touching the bytes. Draw writes straight into 24- or 32-bit
 * color surfaces and goes through a 32-bit scratch copy for any other surface.
 */
#include "platform/formats/Metafile.h"

#include <algorithm>
#include <cstring>

#include "platform/core/SysUtils.h"
#include "platform/metafile/Raster.h"

namespace mv {

namespace {

// Files larger than this are refused before they are read into memory.
constexpr int64_t kMaxMetafileBytes = 256LL * 1024 * 1024;

} // namespace

// Empties the metafile without raising a change notification; Assign(nullptr) adds the
// notification itself after calling this.
void TMetafile::Clear() {
    FData.clear();
    FInfo = {};
    FWidth = FHeight = 0;
}

void TMetafile::Assign(TPersistent* Source) {
    if (Source == nullptr) {
        Clear();
        Changed(this);
        return;
    }
    if (auto* M = dynamic_cast<TMetafile*>(Source)) {
        // Self-assignment returns early and sends no change notification.
        if (M == this) return;
        FData = M->FData;
        FInfo = M->FInfo;
        FWidth = M->FWidth;
        FHeight = M->FHeight;
        Changed(this);
        return;
    }
    TGraphic::Assign(Source);
}

void TMetafile::SetWidth(int32_t Value) {
    // Negative sizes are ignored, and setting the current value sends no notification.
    if (Value < 0 || Value == FWidth) return;
    FWidth = Value;
    Changed(this);
}

void TMetafile::SetHeight(int32_t Value) {
    if (Value < 0 || Value == FHeight) return;
    FHeight = Value;
    Changed(this);
}

int32_t TMetafile::MMWidth() const {
    // Enhanced files report their header frame's extent, made absolute so a reversed frame still
    // gives a positive size. Other files convert pixels at 96 per inch and 2540 hundredths of a
    // millimetre per inch, so 96 pixels give 2540.
    if (FInfo.Kind == metafile::mkEnhanced) return std::abs(FInfo.FrameRight - FInfo.FrameLeft);
    return MulDiv(FWidth, 2540, 96);
}

int32_t TMetafile::MMHeight() const {
    if (FInfo.Kind == metafile::mkEnhanced) return std::abs(FInfo.FrameBottom - FInfo.FrameTop);
    return MulDiv(FHeight, 2540, 96);
}

void TMetafile::LoadFromBytes(std::vector<uint8_t> Bytes) {
    // Parsing happens before anything is assigned, so if ReadMetafileInfo throws, the metafile
    // keeps its previous bytes and size.
    metafile::TMetafileInfo Info = metafile::ReadMetafileInfo(Bytes.data(), Bytes.size());
    FData = std::move(Bytes);
    FInfo = Info;
    FWidth = Info.Width;
    FHeight = Info.Height;
    Changed(this);
}

void TMetafile::LoadFromStream(TStream& Stream) {
    int64_t Left = Stream.Size() - Stream.Position();
    // Everything from the current position to the end is taken as the file, and an exhausted
    // stream is refused rather than loaded as an empty metafile.
    if (Left <= 0) throw EInvalidGraphic("Metafile is empty");
    if (Left > kMaxMetafileBytes)
        throw EInvalidGraphic(Format("Metafile of %lld bytes is larger than the %lld bytes we read",
                                     static_cast<long long>(Left),
                                     static_cast<long long>(kMaxMetafileBytes)));
    std::vector<uint8_t> Bytes(static_cast<size_t>(Left));
    Stream.ReadBuffer(Bytes.data(), Left);
    LoadFromBytes(std::move(Bytes));
}

void TMetafile::SaveToStream(TStream& Stream) {
    if (!FData.empty()) Stream.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMetafile::LoadFromClipboardFormat(uint32_t AFormat, THandle AData, HPALETTE) {
    auto Memory = HandleCast<TGlobalMemory>(AData);
    if (AFormat != CF_ENHMETAFILE || !Memory || !Memory->Data)
        throw EInvalidGraphic("Unsupported clipboard format for a metafile");
    // The clipboard block is copied into a new vector, so the metafile never holds on to AData's
    // memory.
    std::vector<uint8_t> Bytes(Memory->Data.get(), Memory->Data.get() + Memory->Size);
    LoadFromBytes(std::move(Bytes));
}

void TMetafile::SaveToClipboardFormat(uint32_t& AFormat, THandle& AData, HPALETTE& APalette) {
    AFormat = CF_ENHMETAFILE;
    APalette = nullptr;
    HGLOBAL Memory = GlobalAlloc(GHND, FData.size());
    if (!Memory) throw EOutOfMemory("Out of memory");
    // The copy is skipped for empty data, where FData.data() may be null.
    if (!FData.empty()) std::memcpy(Memory->Data.get(), FData.data(), FData.size());
    AData = Memory;
}

void TMetafile::Draw(TCanvas& ACanvas, const TRect& Rect) {
    // Empty pictures and zero-area rectangles return before Changing is called, so no
    // Changing/Changed pair is opened.
    if (FData.empty() || Rect.Left == Rect.Right || Rect.Top == Rect.Bottom) return;
    HDC DC = ACanvas.Handle();
    if (!DC || !DC->Bitmap) return;
    TBitmapObject& Surface = *DC->Bitmap;
    if (Surface.Width <= 0 || Surface.Height <= 0 || !Surface.Bits()) return;
    ACanvas.Changing();
    // On 24- and 32-bit color surfaces, the rasterizer writes straight into the bitmap's bits,
    // using BitCount / 8 bytes per pixel and the surface's own stride.
    if (!Surface.Monochrome && (Surface.BitCount == 24 || Surface.BitCount == 32)) {
        raster::TPixelBuffer B{Surface.Bits(), Surface.Width,        Surface.Height,
                               Surface.Stride, Surface.BitCount / 8, 0};
        raster::TRasterizer R(B);
        metafile::PlayMetafile(FData.data(), FInfo, R, Rect.Left, Rect.Top, Rect.Right,
                               Rect.Bottom);
    } else {
        // Other surfaces: play onto a 32-bit copy of the covered part, then set the pixels
        // that changed, so the untouched ones keep their exact values.
        TRect Area{std::max(0, std::min(Rect.Left, Rect.Right)),
                   std::max(0, std::min(Rect.Top, Rect.Bottom)),
                   std::min(Surface.Width, std::max(Rect.Left, Rect.Right)),
                   std::min(Surface.Height, std::max(Rect.Top, Rect.Bottom))};
        // Rect lies entirely off the surface. Changing was already called, so Changed still closes
        // the pair.
        if (Area.IsEmpty()) {
            ACanvas.Changed();
            return;
        }
        int W = Area.Width(), H = Area.Height();
        std::vector<uint32_t> Before(static_cast<size_t>(W) * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                Before[static_cast<size_t>(y) * W + x] =
                    raster::ColorRefToRGB(Surface.PixelColor(Area.Left + x, Area.Top + y));
        std::vector<uint32_t> After = Before;
        raster::TPixelBuffer B{
            reinterpret_cast<uint8_t*>(After.data()), W, H, static_cast<ptrdiff_t>(W) * 4, 4, 0};
        raster::TRasterizer R(B);
        // Play coordinates are shifted into the copy's frame and keep the off-surface parts of
        // Rect. For example, Rect (-10, 5, 50, 40) on a 30 x 30 surface gives Area (0, 5, 30, 30)
        // and plays at (-10, 0, 50, 35), so the visible part lands where a full draw would put it.
        metafile::PlayMetafile(FData.data(), FInfo, R, Rect.Left - Area.Left, Rect.Top - Area.Top,
                               Rect.Right - Area.Left, Rect.Bottom - Area.Top);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                size_t i = static_cast<size_t>(y) * W + x;
                // Only the low 24 bits of the played pixel are compared, so a difference confined
                // to the top byte is not written back.
                if ((After[i] & 0xFFFFFF) != Before[i])
                    SetPixel(DC, Area.Left + x, Area.Top + y, raster::ColorRefToRGB(After[i]));
            }
    }
    ACanvas.Changed();
}

} // namespace mv
