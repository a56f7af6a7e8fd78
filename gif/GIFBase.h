// The document's bottom layer: one-byte and exact stream transfers, text carried in data
// sub-blocks, and the item and list bases (the exception and the messages are the codec's).
#pragma once

#include "gif/codec/GIFError.h"
#include "platform/core/Classes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mv {

class TGIFImage;

// Returns Value unless it is 0 (or null); then raises EOutOfResources with the text of the
// platform layer's last error, or "Out of system resources" when it has none.
uint32_t RequireGDIHandle(uint32_t Value);
template <class Handle> Handle RequireGDIHandle(Handle H) {
    if (!H) RequireGDIHandle(uint32_t{0});
    return H;
}

// Bytes of a row of Width pixels at BitsPerPixel, aligned to AlignBits (a power of two).
int32_t RowBytes(int32_t Width, int32_t BitsPerPixel, int32_t AlignBits);
// 0 for 0; otherwise the smallest n >= 1 with 2^n >= Count.
int32_t BitsForColorCount(int32_t Count);

void WriteOneByte(TStream& Stream, uint8_t Value);
// Reads one byte. At the end of the data it yields 0; callers that must stop there use the
// overload that reports whether a byte arrived.
uint8_t ReadOneByte(TStream& Stream);
bool ReadOneByte(TStream& Stream, uint8_t& Value);
// Reads exactly Count bytes or raises "Premature end of data" (what arrived stays in Buffer).
void ReadExact(TStream& Stream, void* Buffer, int64_t Count);

// Text as data sub-blocks: each line as sub-blocks of 1..255 bytes, then one 0 byte.
void WriteTextBlocks(TStream& Stream, const TStrings& Lines);
// Each sub-block becomes one line, cut at its first 0 byte; stops quietly when a length byte
// is missing.
void ReadTextBlocks(TStream& Stream, TStrings& Lines);

enum TGIFRevision : uint8_t { grNone = 0, gr87a = 1, gr89a = 2 };

// Base of every item of a GIF document: header, frames, extensions, trailer.
class TGIFItem : public TPersistent {
public:
    explicit TGIFItem(TGIFImage* GIFImage) : FOwnerImage(GIFImage) {}
    std::string ClassName() const override { return "TGIFItem"; }

    virtual TGIFRevision RequiredVersion() { return gr87a; }
    // Passes the warning to the owning image; dropped when there is none.
    virtual void ReportWarning(uint8_t Severity, const std::string& Message);
    virtual void SaveToStream(TStream& Stream) = 0;
    virtual void LoadFromStream(TStream& Stream) = 0;
    // Creates (replacing) the file and saves into it; the file is closed on every path.
    void SaveToPath(const std::string& FileName);
    // Opens the file for reading, writers denied, and loads from it; closed on every path.
    void LoadFromPath(const std::string& FileName);

    TGIFImage* Image() const { return FOwnerImage; }

protected:
    TGIFImage* FOwnerImage;
};

// Base of the owning lists (frame list, extension list). Deleting an item frees it; an item
// that is destroyed while in a list takes itself out (its destructor calls Detach).
class TGIFList : public TPersistent {
public:
    explicit TGIFList(TGIFImage* GIFImage) : FOwnerImage(GIFImage) {}
    ~TGIFList() override;
    TGIFList(const TGIFList&) = delete;
    TGIFList& operator=(const TGIFList&) = delete;
    std::string ClassName() const override { return "TGIFList"; }

    virtual void ReportWarning(uint8_t Severity, const std::string& Message);
    // Every item's SaveToStream, first to last; nothing before, between or after.
    virtual void SaveToStream(TStream& Stream);
    virtual void LoadFromStream(TStream& Stream, TObject* Parent) = 0;

    int Count() const { return FEntries.Count(); }
    TGIFItem* Items(int Index) const { return FEntries.Items(Index); }
    // Takes ownership of Item; returns its index.
    int Append(std::unique_ptr<TGIFItem> Item);
    // Removes the item at Index from the list, then frees it.
    void DeleteAt(int Index);
    // Removes Item without freeing it (the caller now owns it); its old index, or -1.
    int Detach(TGIFItem* Item);
    void DeleteAll();

    TGIFImage* Image() const { return FOwnerImage; }

protected:
    TList<TGIFItem> FEntries; // owns its items
    TGIFImage* FOwnerImage;
};

// Delivers a warning to Image's warning event (implemented with the image).
void ReportImageWarning(TGIFImage* Image, TObject* Sender, uint8_t Severity,
                        const std::string& Message);

} // namespace mv
