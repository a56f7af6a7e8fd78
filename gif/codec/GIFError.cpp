/*
 * Defines the stored message table, its element count, and the one routine that raises the
 * library's exception; every library error goes through RaiseGIFError as a GIFException carrying
 * one of these messages.
 */
#include "gif/codec/GIFError.h"

namespace mv {

// Entries follow the gifmsg declarations one for one, so a message added here out of that order
// shifts the index of every later entry.
const char* const GIFMessageTable[] = {
    gifmsg::InvalidReductionMethod,
    gifmsg::GIFImageDescription,
    gifmsg::Loading,
    gifmsg::Saving,
    gifmsg::Converting,
    gifmsg::Rendering,
    gifmsg::Copying,
    gifmsg::Optimizing,
    gifmsg::UnknownBlockType,
    gifmsg::UnsupportedClass,
    gifmsg::InvalidData,
    gifmsg::ImageHeightTooSmall,
    gifmsg::ImageWidthTooSmall,
    gifmsg::FailedClipboardStore,
    gifmsg::ScreenSizeExceeded,
    gifmsg::NoColorTable,
    gifmsg::BadPixelCoordinates,
    gifmsg::UnsupportedPixelFormat,
    gifmsg::InvalidImageDimensions,
    gifmsg::NoDIB,
    gifmsg::InvalidStream,
    gifmsg::InvalidColor,
    gifmsg::EmptyColorMap,
    gifmsg::EmptyImage,
    gifmsg::PrematureEnd,
    gifmsg::ColorTableOverflow,
    gifmsg::InvalidColorIndex,
    gifmsg::UnsupportedVersion,
    gifmsg::InvalidSignature,
    gifmsg::ScreenBadColorSize,
    gifmsg::ImageBadColorSize,
    gifmsg::UnknownExtension,
    gifmsg::BadExtensionLabel,
    gifmsg::OutOfMemoryDIB,
    gifmsg::DecodeBitBufferUnderrun,
    gifmsg::DecodeCircular,
    gifmsg::BadTrailer,
    gifmsg::BadExtensionInstance,
    gifmsg::InvalidAppBlockSize,
    gifmsg::ImageTooLarge,
};
// Counted from the array itself, so the count follows any entry added or removed without a
// separate constant to keep in step.
const int GIFMessageCount = static_cast<int>(sizeof(GIFMessageTable) / sizeof(GIFMessageTable[0]));

void RaiseGIFError(const std::string& Message) {
    throw GIFException(Message);
}

} // namespace mv
