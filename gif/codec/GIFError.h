// The GIF library's exception and its messages. They sit at the bottom of the library, in the
// codec's room, so that the codec raises the same exception as the document above it.
#pragma once

#include "platform/core/Classes.h"

#include <string>

namespace mv {

// The library's exception: every error of its own is one of these with a message below.
class GIFException : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
    std::string ClassName() const override { return "GIFException"; }
};

// The library's messages, in the order they are stored.
namespace gifmsg {
inline constexpr const char* InvalidReductionMethod = "Invalid reduction method";
inline constexpr const char* GIFImageDescription = "GIF Image";
inline constexpr const char* Loading = "Loading...";
inline constexpr const char* Saving = "Saving...";
inline constexpr const char* Converting = "Converting...";
inline constexpr const char* Rendering = "Rendering...";
inline constexpr const char* Copying = "Copying...";
inline constexpr const char* Optimizing = "Optimizing...";
inline constexpr const char* UnknownBlockType = "Unknown GIF block type";
inline constexpr const char* UnsupportedClass = "Object type not supported for operation";
inline constexpr const char* InvalidData = "Invalid GIF data";
inline constexpr const char* ImageHeightTooSmall = "Image height too small for contained frames";
inline constexpr const char* ImageWidthTooSmall = "Image width too small for contained frames";
inline constexpr const char* FailedClipboardStore = "Failed to store GIF on clipboard";
inline constexpr const char* ScreenSizeExceeded = "Image exceeds Logical Screen size";
inline constexpr const char* NoColorTable = "No global or local color table defined";
inline constexpr const char* BadPixelCoordinates = "Invalid pixel coordinates";
inline constexpr const char* UnsupportedPixelFormat = "Unsupported PixelFormat";
inline constexpr const char* InvalidImageDimensions = "Invalid image dimensions";
inline constexpr const char* NoDIB = "Image has no DIB";
inline constexpr const char* InvalidStream = "Invalid stream operation";
inline constexpr const char* InvalidColor = "Color not in color table";
inline constexpr const char* EmptyColorMap = "Color table is empty";
inline constexpr const char* EmptyImage = "Image is empty";
inline constexpr const char* PrematureEnd = "Premature end of data";
inline constexpr const char* ColorTableOverflow = "Color table overflow";
inline constexpr const char* InvalidColorIndex = "Invalid color index";
inline constexpr const char* UnsupportedVersion = "Unsupported GIF version";
inline constexpr const char* InvalidSignature = "Invalid GIF signature";
inline constexpr const char* ScreenBadColorSize =
    "Invalid number of colors specified in Screen Descriptor";
inline constexpr const char* ImageBadColorSize =
    "Invalid number of colors specified in Image Descriptor";
inline constexpr const char* UnknownExtension = "Unknown extension type";
inline constexpr const char* BadExtensionLabel = "Invalid extension introducer";
inline constexpr const char* OutOfMemoryDIB = "Failed to allocate memory for GIF DIB";
inline constexpr const char* DecodeBitBufferUnderrun = "Decoder bit buffer under-run";
inline constexpr const char* DecodeCircular = "Circular decoder table entry";
inline constexpr const char* BadTrailer = "Invalid Image trailer";
inline constexpr const char* BadExtensionInstance =
    "Internal error: Extension Instance does not match Extension Label";
inline constexpr const char* InvalidAppBlockSize = "Unsupported Application Extension block size";
// Ours: a file whose frames would need more memory than we allow (see GIFLimits.h).
inline constexpr const char* ImageTooLarge = "Image exceeds maximum size";
} // namespace gifmsg

// The message table in storage order (the platform keeps them as translatable resources).
extern const char* const GIFMessageTable[];
extern const int GIFMessageCount;

// Raises GIFException with Message.
[[noreturn]] void RaiseGIFError(const std::string& Message);

} // namespace mv
