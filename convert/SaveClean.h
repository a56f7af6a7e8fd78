// The seal clean-up's save, as the window's save with "去除背景" ticked and the command line's
// convert --clean do it: the picture's pixels at 24 bits, cleaned at full size (the clean-up
// scales its own result by area averaging, never through the 8-bit halftone bitmap of the plain
// save), made into a GIF with a transparent index or a PNG with real alpha, and written to a
// temporary file beside the target that is renamed over it once complete.
#pragma once

#include "clean/SealClean.h"
#include "convert/SaveGIF.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mv {

enum TCleanFormat : uint8_t {
    cfGIF = 0, // one frame, a small table of ink shades and a transparent index
    cfPNG = 1  // 8-bit RGBA with real alpha
};

struct TCleanSaveOptions {
    // Tolerance, ink, matte, crop and size; its resize rule is set from AutoResize.
    TCleanOptions Clean;
    // With no width or size asked: a seal picture (the ink's box when cropping) of 700 pixels
    // or more on a side is scaled to 640 pixels wide, as the plain save does.
    bool AutoResize = true;
    TCleanFormat Format = cfGIF;
    TGIFCompressionMethod CompressionMethod = cpLZW; // of the GIF
};

// What CleanSeal gets for a save with these options: Options.Clean with the size rule.
TCleanOptions CleanOptionsFor(const TCleanSaveOptions& Options);

// The pixels of a picture as the clean-up reads them: 24-bit rows (blue, green, red, from the
// top). Made on the thread that owns the graphic; Clean may then run on any thread.
class TCleanSource {
public:
    // Takes what the clean-up needs of Graphic: a JPEG image's bytes (decoded at 24 bits by
    // Clean, whatever the screen), a 24-bit bitmap's rows (in place unless Copy), any other
    // picture drawn at its own size onto white (GIF images as their first frame shows,
    // transparent parts white). Raises EInvalidGraphic for no picture or an empty one.
    explicit TCleanSource(TGraphic* Graphic, bool Copy = false);
    ~TCleanSource();
    TCleanSource(const TCleanSource&) = delete;
    TCleanSource& operator=(const TCleanSource&) = delete;

    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    // The picture cleaned (CleanSeal; ENoSealInk when it has no ink). A JPEG is decoded here
    // and its pixels freed again before the result is made into a file.
    TCleanResult Clean(const TCleanOptions& Options) const;

private:
    int32_t FWidth = 0, FHeight = 0;
    std::vector<uint8_t> FJPEG; // a JPEG's bytes (when copied)
    const std::vector<uint8_t>* FJPEGData = nullptr;
    std::unique_ptr<TBitmap> FBitmap; // a drawn or copied picture
    const uint8_t* FRows = nullptr;   // the top row of 24-bit pixels
    size_t FStride = 0;
};

// Writes Result as FileName (exactly that name) in Options.Format through a temporary file
// renamed over FileName once complete. Width, Height and Bytes of what was written; Colors is
// the GIF's color table (transparent entry included), or for a PNG the number of different
// pixel values (color and alpha).
TSaveResult SaveCleanResult(const TCleanResult& Result, const std::string& FileName,
                            const TCleanSaveOptions& Options);

// The whole clean save of the graphic Picture holds: cleaned, then written as SaveCleanResult
// writes. The picture is not changed. ENoSealInk (nothing written) when it has no ink.
TSaveResult SaveCleanSeal(TPicture& Picture, const std::string& FileName,
                          const TCleanSaveOptions& Options);

} // namespace mv
