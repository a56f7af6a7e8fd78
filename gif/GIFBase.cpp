/*
 * Holds the shared helpers under the GIF items: a check that turns a zero handle into
 * EOutOfResources, row and bit-count arithmetic, byte transfers that either report or raise at the
 * end of data, and text carried as sub-blocks. Items and lists pass their warnings to the owning
 * image, and their path methods open a file stream and hand it to the stream methods.
 */
#include "gif/GIFBase.h"

#include "gif/codec/SubBlocks.h"
#include "platform/core/SysUtils.h"

#include <cstring>

namespace mv {

uint32_t RequireGDIHandle(uint32_t Value) {
    if (Value != 0) return Value;
    std::string Text = SystemErrorText(GetLastError());
    throw EOutOfResources(Text.empty() ? std::string("Out of system resources") : Text);
}

int32_t RowBytes(int32_t Width, int32_t BitsPerPixel, int32_t AlignBits) {
    // Computed in 64 bits and unsigned so that huge widths cannot overflow.
    uint64_t Bits =
        static_cast<uint64_t>(static_cast<uint32_t>(Width)) * static_cast<uint32_t>(BitsPerPixel) +
        static_cast<uint32_t>(AlignBits) - 1;
    // Clearing the low bits rounds up to the alignment only when AlignBits is a power of two; for
    // example, 10 pixels at 24 bits aligned to 32 gives 271, masked to 256 bits, which is 32
    // bytes.
    Bits &= ~static_cast<uint64_t>(static_cast<uint32_t>(AlignBits) - 1);
    return static_cast<int32_t>(Bits >> 3);
}

int32_t BitsForColorCount(int32_t Count) {
    if (Count <= 0) return 0;
    int32_t N = 1;
    while (N < 31 && (int64_t{1} << N) < Count) ++N;
    return N;
}

void WriteOneByte(TStream& Stream, uint8_t Value) {
    Stream.Write(&Value, 1);
}

uint8_t ReadOneByte(TStream& Stream) {
    uint8_t Value = 0;
    Stream.Read(&Value, 1);
    return Value;
}

bool ReadOneByte(TStream& Stream, uint8_t& Value) {
    Value = 0;
    return Stream.Read(&Value, 1) == 1;
}

void ReadExact(TStream& Stream, void* Buffer, int64_t Count) {
    if (Count <= 0) return;
    if (Stream.Read(Buffer, Count) < Count) RaiseGIFError(gifmsg::PrematureEnd);
}

void WriteTextBlocks(TStream& Stream, const TStrings& Lines) {
    // Each line goes out in sub-blocks of its own (an empty line in none), with plain writes.
    const TByteSink Sink = [&Stream](const uint8_t* Bytes, size_t Count) {
        Stream.Write(Bytes, static_cast<int64_t>(Count));
    };
    TSubBlockWriter Blocks(Sink);
    for (const std::string& Line : Lines.Lines()) {
        Blocks.Write(reinterpret_cast<const uint8_t*>(Line.data()), Line.size());
        Blocks.Flush();
    }
    // This zero length byte ends the whole text, after the last line's sub-blocks.
    WriteOneByte(Stream, 0);
}

void ReadTextBlocks(TStream& Stream, TStrings& Lines) {
    Lines.Clear();
    uint8_t N;
    if (!ReadOneByte(Stream, N)) return;
    char Buffer[256];
    while (N != 0) {
        ReadExact(Stream, Buffer, N);
        // N is at most 255, so the terminator fits in the 256-byte buffer; strlen then cuts the
        // line at its first zero byte.
        Buffer[N] = 0;
        Lines.Add(std::string(Buffer, std::strlen(Buffer)));
        // When the length byte is missing, the lines read so far are kept.
        if (!ReadOneByte(Stream, N)) return;
    }
}

// ---------------------------------------------------------------------------
// TGIFItem

void TGIFItem::ReportWarning(uint8_t Severity, const std::string& Message) {
    if (FOwnerImage) ReportImageWarning(FOwnerImage, this, Severity, Message);
}

void TGIFItem::SaveToPath(const std::string& FileName) {
    TFileStream Stream(FileName, fmCreate);
    SaveToStream(Stream);
    Stream.Flush();
}

void TGIFItem::LoadFromPath(const std::string& FileName) {
    TFileStream Stream(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(Stream);
}

// ---------------------------------------------------------------------------
// TGIFList

TGIFList::~TGIFList() {
    DeleteAll();
}

void TGIFList::ReportWarning(uint8_t Severity, const std::string& Message) {
    if (FOwnerImage) ReportImageWarning(FOwnerImage, this, Severity, Message);
}

void TGIFList::SaveToStream(TStream& Stream) {
    for (int i = 0; i < Count(); ++i) Items(i)->SaveToStream(Stream);
}

int TGIFList::Append(std::unique_ptr<TGIFItem> Item) {
    return FEntries.Add(Item.release());
}

void TGIFList::DeleteAt(int Index) {
    std::unique_ptr<TGIFItem> Item(FEntries.Items(Index));
    FEntries.Delete(Index);
    // Item is destroyed here; its own detach finds nothing to remove.
}

int TGIFList::Detach(TGIFItem* Item) {
    return FEntries.Remove(Item);
}

void TGIFList::DeleteAll() {
    while (Count() > 0) DeleteAt(0);
}

} // namespace mv
