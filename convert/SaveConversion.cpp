#include "convert/SaveConversion.h"

#include "convert/RowCoder.h"
#include "gif/codec/GIFLimits.h"
#include "gif/color/Reduction.h"
#include "gif/render/DIB.h"
#include "platform/core/SysUtils.h"
#include "platform/formats/Jpeg.h"

#include <cstring>
#include <limits>

namespace mv {

int32_t ScaledHeight(int32_t W, int32_t H, int32_t NewWidth) {
    if (W <= 0)
        throw EInvalidGraphic(
            Format("A picture of %d x %d pixels has no width to scale from", W, H));
    // The product is taken in 64 bits: a 32-bit one overflows past 3355443 rows.
    int64_t NH = int64_t{H} * NewWidth / W;
    if (NH > std::numeric_limits<int32_t>::max())
        throw EInvalidGraphic(Format("A picture of %d x %d pixels would be %lld pixels high at "
                                     "%d pixels wide",
                                     W, H, static_cast<long long>(NH), NewWidth));
    // A wide strip still keeps one row.
    return static_cast<int32_t>(std::max<int64_t>(NH, 1));
}

std::unique_ptr<TBitmap> ResizeBitmap(TBitmap& Source, int32_t NewWidth, int32_t NewHeight) {
    auto C = std::make_unique<TBitmap>();
    C->SetWidth(NewWidth);
    C->SetHeight(NewHeight);
    C->SetPixelFormat(pf8bit); // an 8-bit DIB with the halftone palette
    SetStretchBltMode(C->Canvas().Handle(), COLORONCOLOR);
    StretchBlt(C->Canvas().Handle(), 0, 0, C->Width(), C->Height(), Source.Canvas().Handle(), 0, 0,
               Source.Width(), Source.Height(), SRCCOPY);
    return C;
}

void ResizeBitmapStream(TStream& Source, TStream& Dest, int32_t NewWidth, int32_t NewHeight) {
    TBitmap A;
    A.LoadFromStream(Source);
    ResizeBitmap(A, NewWidth, NewHeight)->SaveToStream(Dest);
}

namespace {

void AddWarnings(std::vector<std::string>* Warnings, const std::vector<std::string>& Texts) {
    if (Warnings) Warnings->insert(Warnings->end(), Texts.begin(), Texts.end());
}

// The decoded bitmap of a JPEG image (what its assignment to a bitmap copies), or null. A
// decode made here adds its warnings to Warnings.
TBitmap* DecodedBitmap(TGraphic* Graphic, std::vector<std::string>* Warnings) {
    auto* J = dynamic_cast<TJPEGImage*>(Graphic);
    if (!J) return nullptr;
    const bool WasDecoded = J->Decoded();
    TBitmap* B = J->Bitmap();
    if (!WasDecoded) AddWarnings(Warnings, J->WarningTexts());
    return B;
}

bool IsIndexed(TPixelFormat Format) {
    return Format == pf1bit || Format == pf4bit || Format == pf8bit;
}

// Whether a JPEG image can go to the 216-color cube while it is decoded: its decoded bitmap
// would be 24 bits (a screen of more than 8 bits per pixel), it is not decoded yet (else that
// bitmap is used as it is), and the image reduces to the cube.
bool ReducesWhileDecoding(const TGIFImage& GIF, TJPEGImage* J) {
    return J && !J->Empty() && !J->Decoded() && ScreenBitsPerPixel() > 8 &&
           GIF.ReductionMethod == rdNetscape216;
}

// A coder for the rows of a W x H frame imported from an 8-bit bitmap of Palette's colors, at
// the bits per pixel and colors such a frame is coded at (asked of a one-pixel frame imported
// the same way). Null when that frame cannot tell.
std::unique_ptr<TRowCoder> StartRowCoder(HPALETTE Palette, int32_t W, int32_t H) {
    TBitmap Probe;
    {
        TDIBWriter Writer(&Probe, pf8bit, 1, 1, Palette);
        *static_cast<uint8_t*>(Writer.RowAddress(0)) = 0;
        Writer.Store();
    }
    TGIFImage Frame;
    Frame.Assign(&Probe);
    if (Frame.Frames().Count() != 1) return nullptr;
    int32_t Bits = 0, Colors = 0;
    Frame.Frames().FrameAt(0)->CodingParameters(Bits, Colors);
    return std::make_unique<TRowCoder>(W, H, static_cast<uint8_t>(Bits), Colors);
}

// The JPEG image decoded row by row straight onto the cube with the image's ditherer: the
// 8-bit bitmap the color reduction makes from its 24-bit decode (the reduction's own mapping
// and writer, so the same color table and the same indices), without the 24-bit picture ever
// being held. Null when the dither kind is none the ditherers know. With CodeAlongside and a
// large picture, Coder is set to a coder that has been given every row as it was made.
std::unique_ptr<TBitmap> DecodeOntoCube(TJPEGImage& J, TDitherKind Kind, bool CodeAlongside,
                                        std::unique_ptr<TRowCoder>& Coder,
                                        std::vector<std::string>* Warnings) {
    const int32_t W = J.Width(), H = J.Height();
    HPALETTE Cube = BuildNetscape216Palette();
    struct TDeletePalette {
        HPALETTE& P;
        ~TDeletePalette() { DeleteObject(P); }
    } PaletteGuard{Cube};
    TPaletteMapping Mapping(rdNetscape216, Kind, Cube, W);
    if (!Mapping.Valid()) return nullptr;
    if (CodeAlongside && int64_t{W} * H >= RowCoderPixels) Coder = StartRowCoder(Cube, W, H);

    auto Reduced = std::make_unique<TBitmap>();
    TDIBWriter Writer(Reduced.get(), pf8bit, W, H, Cube);
    TJPEGDecodeResult Result;
    TRowCoder* Rows = Coder.get();
    DecodeJPEGRows(
        J.Data().data(), J.Data().size(), W, H,
        [&](int Row, const uint8_t* BGR) {
            auto* Indices = static_cast<uint8_t*>(Writer.RowAddress(Row));
            Mapping.MapRow(BGR, Indices);
            if (Rows) Rows->AddRow(Indices);
        },
        Result);
    Writer.Store();
    AddWarnings(Warnings, Result.WarningTexts);
    return Reduced;
}

// The source row each of NewHeight rows takes when H rows are stretched to NewHeight with
// dropped or repeated rows: asked of the stretch itself, on a one-pixel-wide picture whose
// row r has the color r. Empty when the answer is not rows in order from the top.
std::vector<int32_t> StretchedRows(int32_t H, int32_t NewHeight) {
    auto ProbeImage = std::make_shared<TBitmapObject>();
    ProbeImage->DIB = true;
    ProbeImage->Allocate(1, H, 24);
    for (int32_t r = 0; r < H; ++r) {
        uint8_t* P = ProbeImage->Row(r);
        P[0] = static_cast<uint8_t>(r), P[1] = static_cast<uint8_t>(r >> 8);
        P[2] = static_cast<uint8_t>(r >> 16);
    }
    auto OutImage = std::make_shared<TBitmapObject>();
    OutImage->DIB = true;
    OutImage->Allocate(1, NewHeight, 24);
    TBitmap Probe, Out;
    Probe.SetHandle(ProbeImage);
    Out.SetHandle(OutImage);
    SetStretchBltMode(Out.Canvas().Handle(), COLORONCOLOR);
    StretchBlt(Out.Canvas().Handle(), 0, 0, 1, NewHeight, Probe.Canvas().Handle(), 0, 0, 1, H,
               SRCCOPY);
    std::vector<int32_t> Rows(static_cast<size_t>(NewHeight));
    for (int32_t y = 0; y < NewHeight; ++y) {
        const uint8_t* P = OutImage->Row(y);
        const int32_t r = P[0] | P[1] << 8 | P[2] << 16;
        if (r >= H || (y > 0 && r < Rows[static_cast<size_t>(y) - 1])) return {};
        Rows[static_cast<size_t>(y)] = r;
    }
    return Rows;
}

// A JPEG image not decoded yet, made smaller in height, decoded row by row into only the rows
// the stretch takes (full width, in their stretched places), which are then stretched across
// as the whole picture would be: the same 8-bit bitmap, without the full-size picture ever
// being held. Null when this cannot be done (the picture grows in height, an 8-bit decode).
std::unique_ptr<TBitmap> DecodeSampledRows(TJPEGImage* J, int32_t NewHeight,
                                           std::vector<std::string>* Warnings) {
    if (!J || J->Empty() || J->Decoded() || ScreenBitsPerPixel() <= 8) return nullptr;
    const int32_t W = J->Width(), H = J->Height();
    if (NewHeight > H) return nullptr;
    const std::vector<int32_t> Rows = StretchedRows(H, NewHeight);
    if (Rows.empty()) return nullptr;

    auto Image = std::make_shared<TBitmapObject>();
    Image->DIB = true;
    Image->Allocate(W, NewHeight, 24, false); // every row is written below
    const size_t Used = static_cast<size_t>(W) * 3, Stride = static_cast<size_t>(Image->Stride);
    size_t Next = 0;
    TJPEGDecodeResult Result;
    DecodeJPEGRows(
        J->Data().data(), J->Data().size(), W, H,
        [&](int Row, const uint8_t* BGR) {
            for (; Next < Rows.size() && Rows[Next] == Row; ++Next) {
                uint8_t* Target = Image->Row(static_cast<int32_t>(Next));
                std::memcpy(Target, BGR, Used);
                std::memset(Target + Used, 0, Stride - Used);
            }
        },
        Result);
    AddWarnings(Warnings, Result.WarningTexts);
    TBitmap Sampled;
    Sampled.SetHandle(Image);
    return ResizeBitmap(Sampled, ResizeWidth, NewHeight);
}

} // namespace

std::unique_ptr<TBitmap> DownscaleForSave(TGraphic* Graphic, bool AutoResize,
                                          std::vector<std::string>* Warnings) {
    if (!AutoResize || !Graphic) return nullptr;
    const int32_t W = Graphic->Width(), H = Graphic->Height();
    if (!QualifiesForResize(W, H)) return nullptr;
    const int32_t NH = ScaledHeight(W, H, ResizeWidth);
    // A thin picture grows: 2 x 2000 pixels would become 640 x 640000, which no frame holds.
    // Refused before the scaled bitmap is made.
    if (NH > MaxFrameSide)
        throw EInvalidGraphic(Format("A picture of %d x %d pixels is larger than a GIF frame "
                                     "can hold (%d x %d)",
                                     ResizeWidth, NH, MaxFrameSide, MaxFrameSide));
    if (auto Small = DecodeSampledRows(dynamic_cast<TJPEGImage*>(Graphic), NH, Warnings))
        return Small;
    // Bitmaps and decoded JPEG images are read where they are, not copied first.
    TBitmap* Source = dynamic_cast<TBitmap*>(Graphic);
    if (!Source) Source = DecodedBitmap(Graphic, Warnings);
    if (Source) return ResizeBitmap(*Source, ResizeWidth, NH);
    TBitmap B;
    B.Assign(Graphic); // renders the picture; icons and metafiles refuse
    return ResizeBitmap(B, ResizeWidth, NH);
}

TSaveColors AssignForSave(TGIFImage& GIF, TGraphic* Graphic, std::vector<std::string>* Warnings,
                          bool CodeAlongside) {
    auto* J = dynamic_cast<TJPEGImage*>(Graphic);
    if (ReducesWhileDecoding(GIF, J)) {
        // The coder, when there is one, is stopped and joined on every way out of here.
        std::unique_ptr<TRowCoder> Coder;
        if (std::unique_ptr<TBitmap> Reduced = DecodeOntoCube(
                *J, GIF.DitherKind, CodeAlongside && GIF.CompressionMethod != cpRunLength, Coder,
                Warnings)) {
            GIF.TakeBitmap(std::move(Reduced));
            if (Coder && GIF.Frames().Count() == 1)
                if (std::unique_ptr<TCodedImageData> Data = Coder->Finish())
                    GIF.Frames().FrameAt(0)->SetCodedData(std::move(Data));
            return scReduced;
        }
    }
    if (TBitmap* Decoded = DecodedBitmap(Graphic, Warnings)) {
        const TSaveColors Colors = IsIndexed(Decoded->PixelFormat()) ? scIndexed : scReduced;
        GIF.Assign(Decoded);
        return Colors;
    }
    // Any picture but a bitmap or a GIF image is rendered into a 24-bit bitmap first.
    auto* B = dynamic_cast<TBitmap*>(Graphic);
    const TSaveColors Colors = dynamic_cast<TGIFImage*>(Graphic)  ? scCopied
                               : B && IsIndexed(B->PixelFormat()) ? scIndexed
                                                                  : scReduced;
    GIF.Assign(Graphic);
    return Colors;
}

} // namespace mv
