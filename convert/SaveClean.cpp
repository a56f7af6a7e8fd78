/*
 * Turns a picture into 24-bit blue-green-red rows for the seal clean-up and saves the cleaned
 * result. TCleanSource is built first and holds one of three things: a JPEG's bytes, a pointer to
 * a 24-bit bitmap's own rows, or a 24-bit copy drawn on white that it owns. Clean then runs
 * CleanSeal on those rows, decoding a JPEG into a buffer that lives only for that call.
 * SaveCleanResult writes the result as a PNG or a one-frame GIF, and SaveCleanSeal chains these
 * steps.
 */
#include "convert/SaveClean.h"

#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/formats/Jpeg.h"
#include "platform/graphics/BitmapObject.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace mv {

TCleanOptions CleanOptionsFor(const TCleanSaveOptions& Options) {
    TCleanOptions O = Options.Clean;
    // With AutoResize off both size fields are 0 rather than 700 and 640.
    O.ResizeThreshold = Options.AutoResize ? ResizeThreshold : 0;
    O.ResizeWidth = Options.AutoResize ? ResizeWidth : 0;
    return O;
}

TCleanSource::TCleanSource(TGraphic* Graphic, bool Copy) {
    if (!Graphic || Graphic->Empty()) throw EInvalidGraphic("There is no picture to clean");
    FWidth = Graphic->Width();
    FHeight = Graphic->Height();
    if (FWidth <= 0 || FHeight <= 0)
        throw EInvalidGraphic(Format("Cannot clean a picture of %d x %d pixels", FWidth, FHeight));
    // A JPEG is decoded from its own bytes at 24 bits: what the file holds, not what an 8-bit
    // screen's decode for display would keep of it.
    if (auto* J = dynamic_cast<TJPEGImage*>(Graphic)) {
        // With Copy the bytes go into FJPEG; otherwise FJPEGData points into the image, which must
        // stay alive and unchanged until Clean returns.
        if (Copy)
            FJPEG = J->Data(), FJPEGData = &FJPEG;
        else
            FJPEGData = &J->Data();
        return;
    }
    auto* B = dynamic_cast<TBitmap*>(Graphic);
    if (B && B->PixelFormat() == pf24bit && !Copy) {
        FRows = static_cast<const uint8_t*>(B->ScanLine(0));
        // The stride is the distance between the first two scan lines, so the bitmap's padding and
        // row order are used as it has them. A one-row picture has no second line and takes the
        // packed width instead, for example 30 bytes for 10 pixels.
        FStride = FHeight > 1
                      ? static_cast<size_t>(static_cast<const uint8_t*>(B->ScanLine(1)) - FRows)
                      : size_t(FWidth) * 3;
        return;
    }
    FBitmap = std::make_unique<TBitmap>();
    if (B || dynamic_cast<TGIFImage*>(Graphic)) {
        // A bitmap's own pixels; a GIF image as its first frame shows.
        FBitmap->Assign(Graphic);
        FBitmap->SetPixelFormat(pf24bit);
    } else {
        // Icons and metafiles draw themselves; what they leave transparent is white paper.
        FBitmap->SetPixelFormat(pf24bit);
        FBitmap->SetSize(FWidth, FHeight);
        FBitmap->Canvas().Brush().SetColor(clWhite);
        FBitmap->Canvas().FillRect(TRect{0, 0, FWidth, FHeight});
        FBitmap->Canvas().StretchDraw(TRect{0, 0, FWidth, FHeight}, Graphic);
    }
    // Rows are later read as FWidth x FHeight, so a drawn bitmap of any other size would be read
    // past its end and is refused.
    if (FBitmap->Width() != FWidth || FBitmap->Height() != FHeight)
        throw EInvalidGraphic(Format("The picture of %d x %d pixels drew as %d x %d", FWidth,
                                     FHeight, FBitmap->Width(), FBitmap->Height()));
    FRows = static_cast<const uint8_t*>(FBitmap->ScanLine(0));
    FStride = FHeight > 1
                  ? static_cast<size_t>(static_cast<const uint8_t*>(FBitmap->ScanLine(1)) - FRows)
                  : size_t(FWidth) * 3;
}

TCleanSource::~TCleanSource() = default;

TCleanResult TCleanSource::Clean(const TCleanOptions& Options) const {
    if (FRows) return CleanSeal(FRows, FWidth, FHeight, FStride, Options);
    // Not cleared first: the decode writes every row it has, and the rest are made black.
    const size_t Bytes = size_t(FWidth) * size_t(FHeight) * 3;
    std::unique_ptr<uint8_t[]> Pixels(new uint8_t[Bytes]);
    AdviseLargeBlock(Pixels.get(), Bytes);
    std::vector<uint8_t*> Rows(static_cast<size_t>(FHeight));
    for (int32_t Y = 0; Y < FHeight; ++Y)
        Rows[static_cast<size_t>(Y)] = Pixels.get() + size_t(Y) * size_t(FWidth) * 3;
    TJPEGDecodeResult Decoded;
    DecodeJPEG(FJPEGData->data(), FJPEGData->size(), TJPEGOutput::BGR24, FWidth, FHeight,
               Rows.data(), Decoded);
    // The row pointers are released before the clean-up, so only the pixel buffer is held while it
    // runs.
    Rows = {};
    // A decode that stops early reports fewer rows. For example, 300 of 400 leaves rows 300 to 399
    // zeroed, and a negative count is treated as 0.
    const int32_t Done = std::clamp(Decoded.Rows, 0, FHeight);
    std::memset(Pixels.get() + size_t(Done) * size_t(FWidth) * 3, 0,
                size_t(FHeight - Done) * size_t(FWidth) * 3);
    return CleanSeal(Pixels.get(), FWidth, FHeight, size_t(FWidth) * 3, Options);
}

namespace {

// Different pixel values (color and alpha) of an RGBA picture.
int32_t CountValues(const std::vector<uint8_t>& RGBA) {
    std::unordered_set<uint32_t> Seen;
    // A trailing group of fewer than four bytes is not counted.
    for (size_t i = 0; i + 3 < RGBA.size(); i += 4)
        Seen.insert(uint32_t{RGBA[i]} | uint32_t{RGBA[i + 1]} << 8 | uint32_t{RGBA[i + 2]} << 16 |
                    uint32_t{RGBA[i + 3]} << 24);
    return static_cast<int32_t>(Seen.size());
}

} // namespace

TSaveResult SaveCleanResult(const TCleanResult& Result, const std::string& FileName,
                            const TCleanSaveOptions& Options) {
    TSaveResult Saved;
    Saved.Width = Result.Width;
    Saved.Height = Result.Height;
    Saved.Frames = 1;
    if (Options.Format == cfPNG) {
        const std::vector<uint8_t> Bytes = EncodeCleanPNG(Result);
        TAtomicFileStream File(FileName);
        File.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
        // The position after the single write is the file's size, taken before Commit renames the
        // file into place.
        Saved.Bytes = File.Position();
        File.Commit();
        Saved.Colors = CountValues(Result.RGBA);
        return Saved;
    }
    TGIFImage GIF;
    GIF.CompressionMethod = Options.CompressionMethod;
    AssignCleanGIF(GIF, Result, Options.Clean.Matte);
    {
        TAtomicFileStream File(FileName);
        GIF.SaveToStream(File);
        Saved.Bytes = File.Position();
        File.Commit();
    }
    // This count is read after the stream's block has closed, so the file is already in place.
    Saved.Colors = GIF.Frames().FrameAt(0)->EffectiveMap().Count();
    return Saved;
}

TSaveResult SaveCleanSeal(TPicture& Picture, const std::string& FileName,
                          const TCleanSaveOptions& Options) {
    const TCleanOptions O = CleanOptionsFor(Options);
    // The temporary source reads the graphic in place, with Copy off, so the graphic must not
    // change before Clean returns.
    TCleanResult Result = TCleanSource(Picture.Graphic()).Clean(O);
    return SaveCleanResult(Result, FileName, Options);
}

} // namespace mv
