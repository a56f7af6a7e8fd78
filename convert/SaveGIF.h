// The whole save of a picture as a GIF file, as the window's save command and the command
// line's convert do it: the down-scaling rule, the conversion into a GIF image with the chosen
// settings, and the writing through a temporary file renamed over the target once complete.
#pragma once

#include "convert/PictureFiles.h"
#include "convert/SaveConversion.h"
#include "gif/GIFImage.h"
#include "platform/formats/Picture.h"

#include <cstdint>
#include <functional>
#include <string>

namespace mv {

// How a picture is saved. The defaults are the window's: the size rule on, and the GIF image's
// own settings.
struct TSaveOptions {
    bool AutoResize = true; // 700 pixels or more on a side: scaled to 640 pixels wide first
    TReductionMethod ReductionMethod = GIFDefaultReductionMethod;
    TDitherKind DitherKind = GIFDefaultDitherKind;
    int32_t PaletteBits = 8; // for rdOctree, 2^PaletteBits colors (the image's default)
    TGIFCompressionMethod CompressionMethod = cpLZW;
    // Warnings about damaged input fail the save (EPictureWarning with the first one's text)
    // before anything is written.
    bool WarningsFail = false;
    // A large JPEG picture reduced while it is decoded has its rows coded on a second core
    // meanwhile (AssignForSave): the same file, sooner. Off where other saves already use the
    // cores.
    bool CodeAlongside = true;
};

// The parts of a save, in the order they run.
enum TSavePhase : uint8_t {
    spScaling = 0,    // the picture scaled down (only when the size rule applies)
    spConverting = 1, // the picture made into a GIF image
    spWriting = 2,    // the GIF image written into the temporary file
};

// Progress of a phase as the graphics report it: a starting report at 0 percent, running
// reports, and an ending report with 100 percent, or 0 while an exception passes. Message is
// the GIF image's own ("Converting...", "Copying...", "Saving..."), empty for the scaling.
using TSaveProgress = std::function<void(TSavePhase Phase, TProgressStage Stage,
                                         uint8_t PercentDone, const std::string& Message)>;
// A warning about the picture or its conversion (a JPEG decoded here, a GIF image copied, the
// GIF written); the save goes on unless the options' WarningsFail is set.
using TSaveWarning = std::function<void(const std::string& Message)>;

struct TSaveEvents {
    TSaveProgress OnProgress;
    TSaveWarning OnWarning;
    // Called once the picture holds its scaled bitmap, before that is converted (the window
    // shows the new picture at once).
    std::function<void()> OnScaled;
};

// What a save wrote.
struct TSaveResult {
    int32_t Width = 0; // the GIF's logical screen
    int32_t Height = 0;
    int32_t Colors = 0; // the largest color table in the file, global or a frame's
    int32_t Frames = 0;
    int64_t Bytes = 0;   // the file's size
    bool Scaled = false; // the picture was scaled down first (Picture now holds the bitmap)
    // Where the colors came from: only scReduced used the reduction method, dither kind and
    // palette bits.
    TSaveColors ColorsFrom = scReduced;
    // The image data written was coded on a second thread while the picture was decoded.
    bool CodedAlongside = false;
};

// Saves the graphic Picture holds as the GIF file FileName (written exactly under that name).
// With AutoResize and a picture of 700 pixels or more on a side, the picture is first scaled to
// 640 pixels wide into an 8-bit halftone bitmap, which Picture holds from then on (icons and
// metafiles cannot be scaled: EConvertError, and nothing changes). The picture, scaled or not,
// is assigned to a GIF image with the options' settings (a GIF image is copied frame by frame)
// and written to a temporary file beside FileName, which is renamed over FileName once
// complete: any failure leaves what was at FileName before, and no temporary file. Errors
// propagate as the library's and the platform's exceptions. Warnings go to Events.OnWarning
// after the phase that gave them.
TSaveResult SaveAsGIF(TPicture& Picture, const std::string& FileName,
                      const TSaveOptions& Options = {}, const TSaveEvents& Events = {});

} // namespace mv
