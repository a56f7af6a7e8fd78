/*
 * Holds one GIF frame (its descriptor, local color map, extension list, index pixels and cached
 * rendering, mask and palette) and the two lists that read frames and extensions in block order.
 * Loading flows from TGIFImageList::LoadFromStream, which makes one TGIFSubImage per block group;
 * the frame reads its extensions, its descriptor and optional local table, checks the owner's
 * pixel budgets, then decodes the pixels. Saving runs the same way in reverse, and EncodeData may
 * write pre-coded bytes instead of coding again. The rendering, mask and palette handle change
 * only under the owner's recursive render lock, which RenderGuard takes for a scope.
 */
#include "gif/GIFFrame.h"

#include "gif/GIFBlocks.h"
#include "gif/GIFHeader.h"
#include "gif/GIFImage.h"
#include "gif/GIFImageData.h"
#include "gif/codec/GIFLimits.h"
#include "gif/codec/PixelDigest.h"
#include "gif/color/PictureImport.h"
#include "gif/color/Reduction.h"
#include "platform/core/SysUtils.h"

#include <cstring>
#include <mutex>

namespace mv {

namespace {

// The 216-color cube of the color module (r * 36 + g * 6 + b = (51 r, 51 g, 51 b)).
HPALETTE MakeCubePalette() {
    // Copies the lookup entries field by field into palette entries, so the palette keeps each
    // entry's order and flags.
    std::vector<TLookupEntry> Cube = Netscape216Entries();
    std::vector<TPaletteEntry> Entries(Cube.size());
    for (size_t i = 0; i < Cube.size(); ++i)
        Entries[i] = TPaletteEntry{Cube[i].Red, Cube[i].Green, Cube[i].Blue, Cube[i].Flags};
    return CreatePalette(Entries.data(), static_cast<int>(Entries.size()));
}

// Position x 100 / size, rounded half up, in 64 bits (streams may pass 2 GiB).
int32_t PercentOf(int64_t Part, int64_t Whole) {
    // A stream of unknown or zero size gives -1 rather than dividing by zero; for example Part 512
    // and Whole 1024 give (51200 + 512) / 1024 = 50.
    if (Whole <= 0) return -1;
    return static_cast<int32_t>((Part * 100 + Whole / 2) / Whole);
}

// The empty rectangle passed with every load and save progress report.
const TRect NoRect{0, 0, 0, 0};

} // namespace

// ---------------------------------------------------------------------------
// TGIFSubImage

TGIFSubImage::TGIFSubImage(TGIFImage* GIFImage)
    : TGIFItem(GIFImage), FLocalMap(std::make_unique<TGIFLocalColorMap>(this)),
      FExtensionList(std::make_unique<TGIFExtensionList>(GIFImage)) {
    // A new frame's descriptor starts as an image descriptor, so a frame built in memory and saved
    // carries the right separator.
    FDescriptor.ImageSeparator = gifblock::ImageSeparator;
}

TGIFSubImage::~TGIFSubImage() {
    // Out of the image first: emptying must not touch the image (placing a frame at size
    // 0 x 0 can grow the screen, which may raise).
    if (FOwnerImage) FOwnerImage->Frames().Detach(this);
    FOwnerImage = nullptr;
    // With the owner already cleared, the SetWidth and SetHeight calls inside MakeEmpty reach
    // Place, which returns before touching any image.
    MakeEmpty();
    FExtensionList.reset();
    FLocalMap.reset();
    FPaletteHandle = nullptr;
}

void TGIFSubImage::MakeEmpty() {
    FExtensionList->DeleteAll();
    FLocalMap->MakeEmpty();
    ReleasePixels();
    FCoded.reset();
    // Both setters go through Place: the size change drops the rendering and mask and leaves no
    // pixel buffer, since a 0-sized allocation allocates nothing.
    SetHeight(0);
    SetWidth(0);
    FHasTransparency = false;
    FControl = nullptr;
    DropRendering();
    DropMask();
}

void TGIFSubImage::Reparent(TGIFImage* GIFImage) {
    FOwnerImage = GIFImage;
    // Only the owner pointers move; the frame stays in whatever frame list holds it.
    FExtensionList->Reparent(GIFImage);
}

bool TGIFSubImage::IsEmpty() const {
    // Any one of these makes the frame empty, so a frame whose descriptor has a size but whose
    // buffer was never allocated counts as empty.
    return !FIndexData || FIndexSize == 0 || FDescriptor.PixelHeight == 0 ||
           FDescriptor.PixelWidth == 0;
}

void TGIFSubImage::Place(uint16_t ALeft, uint16_t ATop, uint16_t AWidth, uint16_t AHeight) {
    bool SizeChanged = AWidth != FDescriptor.PixelWidth || AHeight != FDescriptor.PixelHeight;
    FDescriptor.LeftPos = ALeft;
    FDescriptor.TopPos = ATop;
    FDescriptor.PixelWidth = AWidth;
    FDescriptor.PixelHeight = AHeight;
    // A move alone keeps the pixels; a new size discards them, along with the rendering and mask
    // made from them, and allocates a zero-filled buffer.
    if (SizeChanged) {
        DropRendering();
        DropMask();
        ReleasePixels();
        AllocatePixels();
    }
    if (!FOwnerImage) return;
    bool Grew = false;
    int32_t Right = int32_t{ALeft} + AWidth;
    int32_t Bottom = int32_t{ATop} + AHeight;
    // The screen only grows. For example, with a 100 x 80 screen and a frame at left 90 with width
    // 20, Right is 110, so the width warning is reported and the screen becomes 110 wide. A 0 x 0
    // screen grows silently.
    if (FOwnerImage->Width() < Right) {
        if (FOwnerImage->Width() > 0) {
            ReportWarning(1, gifmsg::ImageWidthTooSmall);
            Grew = true;
        }
        FOwnerImage->SetWidth(Right);
    }
    if (FOwnerImage->Height() < Bottom) {
        if (FOwnerImage->Height() > 0) {
            ReportWarning(1, gifmsg::ImageHeightTooSmall);
            Grew = true;
        }
        FOwnerImage->SetHeight(Bottom);
    }
    if (Grew) ReportWarning(1, gifmsg::ScreenSizeExceeded);
}

// Right and bottom are exclusive: left 10 with width 20 gives right 30.
TRect TGIFSubImage::FrameRect() const {
    return TRect{FDescriptor.LeftPos, FDescriptor.TopPos,
                 FDescriptor.LeftPos + FDescriptor.PixelWidth,
                 FDescriptor.TopPos + FDescriptor.PixelHeight};
}

TGIFColorMap& TGIFSubImage::EffectiveMap() const {
    if (FLocalMap->Count() > 0) return *FLocalMap;
    if (FOwnerImage && FOwnerImage->ScreenColorMap().Count() > 0)
        return FOwnerImage->ScreenColorMap();
    // With no colors anywhere this still returns a reference (the empty local map), so callers
    // never get null.
    return *FLocalMap;
}

TGIFRevision TGIFSubImage::RequiredVersion() {
    // A sorted local map alone requires the 89a revision; otherwise the result is the highest
    // revision any extension requires, starting from 87a.
    if (FLocalMap->Sorted()) return gr89a;
    TGIFRevision Result = gr87a;
    for (int i = 0; i < FExtensionList->Count(); ++i) {
        TGIFRevision R = FExtensionList->Items(i)->RequiredVersion();
        if (R > Result) Result = R;
    }
    return Result;
}

HPALETTE TGIFSubImage::PaletteHandle() {
    // A painter thread may be rendering this frame ahead of its display.
    auto Guard = RenderGuard();
    if (FRendered) {
        HPALETTE P = FRendered->Palette();
        if (P) return P;
    }
    // Once cached, this palette is returned before the dithering test, so later changes to
    // ShouldDither do not replace it.
    if (FPaletteHandle) return FPaletteHandle;
    if (FOwnerImage && FOwnerImage->ShouldDither()) {
        FPaletteHandle = MakeCubePalette();
        return FPaletteHandle;
    }
    // An empty local map caches nothing: the image's palette is fetched again on each call.
    if (FLocalMap->Count() == 0) return FOwnerImage ? FOwnerImage->Palette() : HPALETTE{};
    FPaletteHandle = FLocalMap->ToPalette();
    return FPaletteHandle;
}

void TGIFSubImage::SetPaletteHandle(HPALETTE Value) {
    auto Guard = RenderGuard();
    // Setting the same handle does nothing, and a rendering made with this same palette is kept.
    if (Value == FPaletteHandle) return;
    bool RenderingDiffers = FRendered && FRendered->Palette() != Value;
    FPaletteHandle = std::move(Value);
    if (RenderingDiffers) {
        DropRendering();
        if (FOwnerImage) {
            FOwnerImage->SetPaletteModified(true);
            FOwnerImage->Changed(this);
        }
    }
}

void TGIFSubImage::EnsurePixels() {
    if (!FIndexData) AllocatePixels();
    // A zero-sized frame raises here even after allocation, because no buffer is made for it.
    if (FIndexSize == 0) RaiseGIFError(gifmsg::EmptyImage);
}

void TGIFSubImage::AllocatePixels(bool Zeroed) {
    ReleasePixels();
    // The product is taken in 64 bits so that two 16-bit sizes cannot overflow the multiplication.
    // A size of 0 leaves FIndexData null.
    int64_t Size = int64_t{FDescriptor.PixelHeight} * FDescriptor.PixelWidth;
    if (Size > 0)
        FIndexData = Zeroed ? std::make_unique<uint8_t[]>(static_cast<size_t>(Size))
                            : std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(Size));
    FIndexSize = static_cast<int32_t>(Size);
}

void TGIFSubImage::ReleasePixels() {
    FIndexData.reset();
    FIndexSize = 0;
}

uint8_t* TGIFSubImage::RowPointer(int32_t Y) {
    // Coordinates are checked against the descriptor before the buffer is made. Row Y starts at Y
    // x Width: with width 10, row 3 starts at byte 30.
    if (Y < 0 || Y > int32_t{FDescriptor.PixelHeight} - 1)
        RaiseGIFError(gifmsg::BadPixelCoordinates);
    EnsurePixels();
    return FIndexData.get() + static_cast<size_t>(Y) * FDescriptor.PixelWidth;
}

uint8_t TGIFSubImage::PixelAt(int32_t X, int32_t Y) {
    if (X < 0 || X > int32_t{FDescriptor.PixelWidth} - 1)
        RaiseGIFError(gifmsg::BadPixelCoordinates);
    return RowPointer(Y)[X];
}

std::unique_lock<std::recursive_mutex> TGIFSubImage::RenderGuard() const {
    // A frame without an image returns an unlocked guard and so takes no lock. The mutex is
    // recursive, so NewRendering can call DropRendering while holding it.
    if (!FOwnerImage) return {};
    return std::unique_lock<std::recursive_mutex>(FOwnerImage->RenderLock());
}

void TGIFSubImage::NewRendering() {
    auto Guard = RenderGuard();
    DropRendering();
    FRendered = std::make_unique<TBitmap>();
}

void TGIFSubImage::DropRendering() {
    auto Guard = RenderGuard();
    FRendered.reset();
}

void TGIFSubImage::DropMask() {
    auto Guard = RenderGuard();
    FMaskHandle = HBITMAP{};
    // A stale mask makes MaskReady render again on a transparent frame.
    FMaskStale = true;
}

void TGIFSubImage::UpdateFlags() {
    if (FLocalMap->Count() > 0) {
        uint8_t Flags = gifblock::FrameLocalTable;
        if (FLocalMap->Sorted()) Flags |= gifblock::FrameSorted;
        // The size field is IndexBits - 1: with an index width of 4 bits the field is 3, which a
        // reader turns back into 2 << 3 = 16 entries.
        Flags |= static_cast<uint8_t>(ResolutionBits() & 7);
        FDescriptor.Flags = Flags;
    } else {
        // Only the interlace bit and the reserved bits stay.
        FDescriptor.Flags &= gifblock::FrameInterlaced | gifblock::FrameReserved;
    }
}

void TGIFSubImage::SaveToStream(TStream& Stream) {
    // Extensions precede the descriptor, so a graphic control block is written ahead of the frame
    // it governs.
    FExtensionList->SaveToStream(Stream);
    // A frame without pixels writes only its extensions.
    if (IsEmpty()) return;
    UpdateFlags();
    // A frame read from a damaged file keeps the byte that stood in place of its separator,
    // but what we write always starts as an image descriptor, or no reader would find it.
    TFrameDescriptor Written = FDescriptor;
    Written.ImageSeparator = gifblock::ImageSeparator;
    Stream.Write(&Written, sizeof(Written));
    FLocalMap->WriteTable(Stream);
    EncodeData(Stream);
}

void TGIFSubImage::LoadFromStream(TStream& Stream) {
    // Any earlier content, including a pointer to a control extension, is cleared before reading.
    MakeEmpty();
    FExtensionList->LoadFromStream(Stream, this);
    uint8_t Byte;
    // Tolerated: extensions not followed by a descriptor (data end, trailer or a zero byte).
    if (!ReadOneByte(Stream, Byte)) return;
    // The byte is only peeked: stepping back leaves it for the descriptor read or for the caller's
    // trailer check.
    Stream.Seek(-1, soCurrent);
    if (Byte == gifblock::Trailer || Byte == gifblock::Terminator) return;
    // The separator byte is not checked: whatever stands here starts a descriptor.
    ReadExact(Stream, &FDescriptor, sizeof(FDescriptor));
    if (FDescriptor.PixelHeight == 0 || FDescriptor.PixelWidth == 0) {
        // Tolerated: a zero-size frame takes the logical screen's size.
        if (FOwnerImage) {
            // The screen size is narrowed to 16 bits to fit the descriptor fields.
            FDescriptor.PixelHeight = static_cast<uint16_t>(FOwnerImage->Height());
            FDescriptor.PixelWidth = static_cast<uint16_t>(FOwnerImage->Width());
        }
        ReportWarning(1, gifmsg::ScreenSizeExceeded);
    }
    if (FDescriptor.Flags & gifblock::FrameLocalTable) {
        // With the size field at n the table holds 2 << n entries, for example a field of 7 gives
        // 256.
        int32_t Count = 2 << (FDescriptor.Flags & gifblock::FrameTableSize);
        if (Count < 2 || Count > 256) RaiseGIFError(gifmsg::ImageBadColorSize);
        FLocalMap->ReadTable(Stream, Count);
    }
    // Sizes read from a file are checked before the pixel buffer is allocated: a 30-byte
    // file can otherwise ask for gigabytes. A frame outside an image has only its own budget.
    int64_t Loaded = FOwnerImage ? FOwnerImage->LoadedPixelBytes() : 0;
    CheckFramePixels(FDescriptor.PixelWidth, FDescriptor.PixelHeight, Loaded);
    // Pixels its data cannot give (a frame cut short) come out of a budget of their own.
    int64_t Unbacked = FOwnerImage ? FOwnerImage->UnbackedPixels() : 0;
    CheckFrameData(Stream, FDescriptor.PixelWidth, FDescriptor.PixelHeight, Unbacked);
    if (FOwnerImage) {
        FOwnerImage->SetLoadedPixelBytes(Loaded);
        FOwnerImage->SetUnbackedPixels(Unbacked);
    }
    DecodeData(Stream);
}

void TGIFSubImage::DecodeData(TStream& Stream) {
    // The decoder writes every pixel once: those the data does not reach get the fill value.
    AllocatePixels(false);
    // Pixels the data never reaches take the transparent slot when the frame is transparent with a
    // control extension, and 0 otherwise.
    uint8_t Fill = FHasTransparency && FControl ? FControl->TransparentSlot() : 0;
    // With no buffer (a zero-sized frame), a width and height of 0 are passed so the decoder
    // writes nothing.
    DecodeImageData(Stream, FIndexData.get(), FIndexData ? FDescriptor.PixelWidth : 0,
                    FIndexData ? FDescriptor.PixelHeight : 0, IsInterlaced(), this, Fill);
}

void TGIFSubImage::CodingParameters(int32_t& BitsPerPixel, int32_t& ColorCount) const {
    if (FLocalMap->Count() > 0) {
        ColorCount = FLocalMap->Count();
        BitsPerPixel = FLocalMap->IndexBits();
    } else {
        BitsPerPixel = FOwnerImage ? FOwnerImage->IndexBits() : IndexBits();
        // Without local colors every index of the image's bit width counts as a color: 8 bits give
        // 256.
        ColorCount = 1 << BitsPerPixel;
    }
}

void TGIFSubImage::EncodeData(TStream& Stream) {
    int32_t BitsPerPixel, ColorCount;
    CodingParameters(BitsPerPixel, ColorCount);
    // Reset first so that WroteCodedData reports only on this call.
    FWroteCoded = false;
    const TGIFCompressionMethod Method = FOwnerImage ? FOwnerImage->CompressionMethod : cpLZW;
    // Data coded ahead is written when it was coded from what would be coded now.
    const std::unique_ptr<TCodedImageData> Coded = std::move(FCoded);
    // Coded data is reused only when nothing it was coded from has changed. Interlaced frames are
    // excluded because the bytes were coded in plain row order. Of the methods, only run-length
    // versus any other is compared.
    if (Coded && FIndexData && !IsInterlaced() && Coded->BitsPerPixel == BitsPerPixel &&
        Coded->ColorCount == ColorCount && Coded->Width == FDescriptor.PixelWidth &&
        Coded->Height == FDescriptor.PixelHeight &&
        (Coded->Method == cpRunLength) == (Method == cpRunLength)) {
        TPixelDigest Digest;
        const uint8_t* Row = FIndexData.get();
        // The digest covers every row of the current buffer, so any edit to the pixels since
        // coding makes it differ.
        for (int32_t Y = 0; Y < Coded->Height; ++Y, Row += Coded->Width)
            Digest.AddRow(Row, static_cast<size_t>(Coded->Width));
        if (Digest.Value() == Coded->PixelDigest) {
            Stream.WriteBuffer(Coded->Bytes.data(), static_cast<int64_t>(Coded->Bytes.size()));
            FWroteCoded = true;
            return;
        }
    }
    std::unique_ptr<TGIFEncoder> Encoder = CreateGIFEncoder(Method);
    EncodeImageData(Stream, *Encoder, static_cast<uint8_t>(BitsPerPixel), FDescriptor.PixelWidth,
                    FDescriptor.PixelHeight, IsInterlaced(), FIndexData.get(), ColorCount);
}

void TGIFSubImage::TakeBitmap(std::unique_ptr<TBitmap> Source) {
    if (!Source) {
        MakeEmpty();
        return;
    }
    // The raw pointer is taken before the move, so it stays valid whatever order the two arguments
    // are evaluated in.
    TBitmap* Bitmap = Source.get();
    TPictureImport(*this).ImportBitmap(Bitmap, std::move(Source));
}

void TGIFSubImage::Assign(TPersistent* Source) {
    // Assigning a frame to itself would otherwise empty it first and lose its data.
    if (Source == this) return;
    if (Source == nullptr) {
        MakeEmpty();
        return;
    }
    auto* Frame = dynamic_cast<TGIFSubImage*>(Source);
    if (!Frame) {
        TPictureImport(*this).Assign(Source);
        return;
    }
    MakeEmpty();
    if (Frame->IsEmpty()) return;
    FDescriptor = Frame->FDescriptor;
    FHasTransparency = Frame->FHasTransparency;
    AllocatePixels();
    // At most the smaller of the two buffers is copied. Both have the same size here, because this
    // buffer was allocated from the copied descriptor.
    if (FIndexData && Frame->FIndexData)
        std::memcpy(FIndexData.get(), Frame->FIndexData.get(),
                    static_cast<size_t>(std::min(FIndexSize, Frame->FIndexSize)));
    FLocalMap->Assign(Frame->FLocalMap.get());
    if (Frame->FExtensionList->Count() > 0) {
        // Extensions are copied by a round trip through a memory stream, so each copy is a new
        // object loaded with this frame as its parent.
        TMemoryStream Copy;
        Frame->FExtensionList->SaveToStream(Copy);
        Copy.SetPosition(0);
        FExtensionList->LoadFromStream(Copy, this);
    }
    if (Frame->FRendered) {
        NewRendering();
        FRendered->Assign(Frame->FRendered.get());
    }
}

// ---------------------------------------------------------------------------
// TGIFExtensionList

TGIFExtension* TGIFExtensionList::ExtensionAt(int Index) const {
    return static_cast<TGIFExtension*>(Items(Index));
}

void TGIFExtensionList::Reparent(TGIFImage* GIFImage) {
    FOwnerImage = GIFImage;
    for (int i = 0; i < Count(); ++i) ExtensionAt(i)->SetImage(GIFImage);
}

void TGIFExtensionList::LoadFromStream(TStream& Stream, TObject* Parent) {
    auto* Frame = dynamic_cast<TGIFSubImage*>(Parent);
    uint8_t Byte;
    if (!ReadOneByte(Stream, Byte)) return;
    // Reading stops at an image separator or a trailer, at the end of data, or at any byte other
    // than an extension introducer.
    while (Byte != gifblock::ImageSeparator && Byte != gifblock::Trailer) {
        if (Byte != gifblock::ExtensionIntroducer) {
            ReportWarning(1, gifmsg::BadExtensionLabel);
            break;
        }
        const TGIFExtensionClass* Class = TGIFExtension::ClassForBlock(Stream);
        // An unknown label raises an error instead of being skipped.
        if (!Class) RaiseGIFError(gifmsg::UnknownExtension);
        Stream.Seek(-1, soCurrent);
        std::unique_ptr<TGIFExtension> Extension = Class->Create(Frame);
        Extension->LoadFromStream(Stream);
        Append(std::move(Extension));
        if (!ReadOneByte(Stream, Byte)) return;
    }
    // Steps back over the byte that ended the loop, so the frame reads its descriptor (or the list
    // sees the trailer) from that byte.
    Stream.Seek(-1, soCurrent);
}

// ---------------------------------------------------------------------------
// TGIFImageList

TGIFSubImage* TGIFImageList::FrameAt(int Index) const {
    return static_cast<TGIFSubImage*>(Items(Index));
}

void TGIFImageList::LoadFromStream(TStream& Stream, TObject* Parent) {
    auto* Image = dynamic_cast<TGIFImage*>(Parent);
    uint8_t Byte;
    // Tolerated: zero bytes between blocks are skipped.
    auto SkipZeros = [&]() {
        do {
            if (!ReadOneByte(Stream, Byte)) return false;
        } while (Byte == gifblock::Terminator);
        return true;
    };
    if (!SkipZeros()) return;
    // Each pass peeks one block-start byte and steps back before the frame reads it.
    while (Byte != gifblock::Trailer) {
        Stream.Seek(-1, soCurrent);
        if (Byte != gifblock::ExtensionIntroducer && Byte != gifblock::ImageSeparator) {
            // Left in the stream: the trailer check sees it too.
            ReportWarning(1, gifmsg::UnknownBlockType);
            return;
        }
        // Extensions after the last image become a frame of their own that holds only them.
        auto Frame = std::make_unique<TGIFSubImage>(Image);
        // If loading throws, the frame is not yet in the list and is freed by its unique_ptr.
        Frame->LoadFromStream(Stream);
        TGIFSubImage* Loaded = Frame.get();
        int Index = Append(std::move(Frame));
        try {
            if (Image)
                Image->Progress(this, psRunning, PercentOf(Stream.Position(), Stream.Size()), false,
                                NoRect, gifmsg::Loading);
        } catch (...) {
            // If a progress handler throws, the frame just added is removed, but only if its index
            // still holds it, since the handler may have changed the list.
            if (Index < Count() && Items(Index) == Loaded) DeleteAt(Index);
            throw;
        }
        if (!SkipZeros()) return;
    }
    // The trailer is left in the stream for the image to read.
    Stream.Seek(-1, soCurrent);
}

void TGIFImageList::SaveToStream(TStream& Stream) {
    for (int i = 0; i < Count(); ++i) {
        FrameAt(i)->SaveToStream(Stream);
        // Percentages follow the frame count: with 4 frames the reports are 25, 50, 75 and 100.
        if (FOwnerImage)
            FOwnerImage->Progress(this, psRunning, MulDiv(i + 1, 100, Count()), false, NoRect,
                                  gifmsg::Saving);
    }
}

} // namespace mv
