/*
 * Reads and writes the start and the end of a GIF stream: the six-byte signature, the logical
 * screen descriptor with its optional global color table, and the one trailer byte. The header
 * owns the global color map and the descriptor. UpdateFlags rebuilds the descriptor's flag byte
 * from the map and from the owning image's bit depths, and SaveToStream calls it just before
 * writing, so the flags match the table that follows. Loading accepts a signature found four bytes
 * late and any version bytes.
 */
#include "gif/GIFHeader.h"

#include "gif/GIFBlocks.h"
#include "gif/GIFImage.h"

#include <cctype>
#include <cstring>

namespace mv {

TGIFHeader::TGIFHeader(TGIFImage* GIFImage)
    : TGIFItem(GIFImage), FGlobalMap(std::make_unique<TGIFGlobalColorMap>(this)) {
    // Runs after the map exists, since emptying also empties the map.
    MakeEmpty();
}

TGIFHeader::~TGIFHeader() {
    // Frees the map in the body, while the header it was made with still stands, rather than after
    // the body ends.
    FGlobalMap.reset();
}

void TGIFHeader::MakeEmpty() {
    FGlobalMap->MakeEmpty();
    FScreen = TScreenDescriptor{};
}

void TGIFHeader::Assign(TPersistent* Source) {
    if (auto* Header = dynamic_cast<TGIFHeader*>(Source)) {
        // Assigning a header to itself changes nothing.
        if (Header == this) return;
        FGlobalMap->Assign(Header->FGlobalMap.get());
        FScreen = Header->FScreen;
    } else if (auto* Map = dynamic_cast<TGIFColorMap*>(Source)) {
        // A bare color map resets the descriptor to all zero fields and takes only its colors.
        MakeEmpty();
        FGlobalMap->Assign(Map);
    } else {
        TGIFItem::Assign(Source);
    }
}

TGIFRevision TGIFHeader::RequiredVersion() {
    // A sorted global map or a nonzero pixel aspect needs gr89a; everything else fits gr87a.
    return FGlobalMap->Sorted() || FScreen.PixelAspect != 0 ? gr89a : gr87a;
}

void TGIFHeader::UpdateFlags() {
    // With an owning image, the image's maximum over the header and every frame is used, so the
    // descriptor covers the deepest frame.
    int32_t Resolution = FOwnerImage ? FOwnerImage->ResolutionBits() : ResolutionBits();
    int32_t Bits = FOwnerImage ? FOwnerImage->IndexBits() : IndexBits();
    uint8_t Flags = 0;
    if (FGlobalMap->Count() > 0) {
        Flags |= gifblock::ScreenGlobalTable;
        if (FGlobalMap->Sorted()) Flags |= gifblock::ScreenSorted;
    }
    Flags |= static_cast<uint8_t>((Resolution << 4) & gifblock::ScreenColorResolution);
    // The size field holds bits minus one. For example, a map of 8 index bits stores 7, which a
    // load turns back into 2 << 7 = 256 entries.
    if (Flags & gifblock::ScreenGlobalTable)
        Flags |= static_cast<uint8_t>((FGlobalMap->IndexBits() - 1) & gifblock::ScreenTableSize);
    else
        Flags |= static_cast<uint8_t>((Bits - 1) & gifblock::ScreenTableSize);
    FScreen.Flags = Flags;
}

void TGIFHeader::SaveToStream(TStream& Stream) {
    // offset size
    // 0      3    "GIF"
    // 3      3    "87a" / "89a"
    // 6      7    logical screen descriptor
    // 13     3*2^n global color table (flag 0x80)
    TGIFRevision Revision = FOwnerImage ? FOwnerImage->RequiredVersion() : RequiredVersion();
    // An owning image without frames reports grNone, so saving it raises.
    if (Revision == grNone) RaiseGIFError(gifmsg::UnsupportedVersion);
    const char* Signature = Revision == gr89a ? "GIF89a" : "GIF87a";
    // Must come before the descriptor is written, or its flags could disagree with the table
    // written after it.
    UpdateFlags();
    Stream.Write(Signature, 6);
    // Writes the struct's bytes as they lie in memory, so its layout is the file's seven-byte
    // layout.
    Stream.Write(&FScreen, sizeof(FScreen));
    if (FScreen.Flags & gifblock::ScreenGlobalTable) FGlobalMap->WriteTable(Stream);
}

namespace {

// Compares only the first three bytes, ignoring case; the version bytes are never checked.
bool IsSignature(const char* Bytes) {
    return std::toupper(static_cast<unsigned char>(Bytes[0])) == 'G' &&
           std::toupper(static_cast<unsigned char>(Bytes[1])) == 'I' &&
           std::toupper(static_cast<unsigned char>(Bytes[2])) == 'F';
}

} // namespace

void TGIFHeader::LoadFromStream(TStream& Stream) {
    int64_t Start = Stream.Position();
    char Signature[6];
    ReadExact(Stream, Signature, 6);
    if (!IsSignature(Signature)) {
        // Tolerated: one 4-byte prefix before the signature.
        Stream.SetPosition(Start);
        Stream.Seek(4, soCurrent);
        ReadExact(Stream, Signature, 6);
        if (!IsSignature(Signature)) RaiseGIFError(gifmsg::InvalidSignature);
    }
    // Tolerated: any version bytes.
    ReadExact(Stream, &FScreen, sizeof(FScreen));
    if (FScreen.Flags & gifblock::ScreenGlobalTable) {
        // The count follows from the size field: 0 gives 2 entries, 7 gives 256.
        int32_t Count = 2 << (FScreen.Flags & gifblock::ScreenTableSize);
        if (Count < 2 || Count > 256) RaiseGIFError(gifmsg::ScreenBadColorSize);
        FGlobalMap->ReadTable(Stream, Count);
    } else {
        // Empties the map so that colors from an earlier load do not stay.
        FGlobalMap->MakeEmpty();
    }
}

// ---------------------------------------------------------------------------
// TGIFTrailer

void TGIFTrailer::SaveToStream(TStream& Stream) {
    WriteOneByte(Stream, gifblock::Trailer);
}

void TGIFTrailer::LoadFromStream(TStream& Stream) {
    uint8_t Byte;
    // Tolerated: data that ends before the trailer.
    if (ReadOneByte(Stream, Byte) && Byte != gifblock::Trailer)
        ReportWarning(1, gifmsg::BadTrailer);
}

} // namespace mv
