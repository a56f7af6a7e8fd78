/*
 * Reads and writes the GIF89a extension blocks that precede a frame, and chooses which class reads
 * each block. ClassForBlock looks up the label in the label registry and then asks the found class
 * to narrow itself by peeking further into the block; application blocks narrow by block size and
 * by identity through the second registry. Each class writes the 0x21 lead-in through the base
 * class and then its own body. On reading, each class checks the lead-in and then reads its body.
 * Extensions keep their owner frame informed: they detach on destruction, and the graphic control
 * block also keeps the frame's control pointer and transparency flag.
 */
#include "gif/GIFExtensions.h"

#include "gif/GIFBlocks.h"
#include "gif/GIFFrame.h"

#include <cstring>
#include <mutex>

namespace mv {

// Copies exactly 11 bytes without looking for a terminator, so NameAndCode must have at least 11
// readable characters; the trailing NUL of an 11-character literal is not copied.
TAppIdentity MakeAppIdentity(const char* NameAndCode) {
    TAppIdentity Identity;
    std::memcpy(&Identity, NameAndCode, sizeof(Identity));
    return Identity;
}

namespace {

// The factory stored in each class record, so that a reader can create the extension it has chosen
// without knowing its type.
template <class T> std::unique_ptr<TGIFExtension> Make(TGIFSubImage* Frame) {
    return std::make_unique<T>(Frame);
}

} // namespace

// ---------------------------------------------------------------------------
// TGIFExtension

TGIFExtension::TGIFExtension(TGIFSubImage* Frame)
    : TGIFItem(Frame ? Frame->Image() : nullptr), FOwnerFrame(Frame) {}

// Keeps the owner frame's extension list from holding a pointer to a destroyed extension;
// extensions made without a frame skip this.
TGIFExtension::~TGIFExtension() {
    if (FOwnerFrame) FOwnerFrame->ExtensionList().Detach(this);
}

// Subclasses call this first and then append their body, so every block starts with 21 and its own
// label.
void TGIFExtension::SaveToStream(TStream& Stream) {
    uint8_t LeadIn[2] = {gifblock::ExtensionIntroducer, LabelByte()};
    Stream.Write(LeadIn, 2);
}

// The label read must match this object's LabelByte, so a block must be given to the class that
// ClassForBlock picked for it.
void TGIFExtension::LoadFromStream(TStream& Stream) {
    if (ReadLeadIn(Stream) != LabelByte()) RaiseGIFError(gifmsg::BadExtensionInstance);
}

uint8_t TGIFExtension::ReadLeadIn(TStream& Stream) {
    uint8_t LeadIn[2];
    ReadExact(Stream, LeadIn, 2);
    if (LeadIn[0] != gifblock::ExtensionIntroducer) RaiseGIFError(gifmsg::BadExtensionLabel);
    return LeadIn[1];
}

const TGIFExtensionClass* TGIFExtension::KeepClass(const TGIFExtensionClass* Self, TStream&) {
    return Self;
}

// Example: for an application block holding 0B "NETSCAPE2.0" 03 01 …, the label lookup gives the
// application class. Narrowing reads the size 11 and the identity and answers the looping class.
// Narrowing again reads 03, which fits no case, so that class answers itself and the loop stops.
const TGIFExtensionClass* TGIFExtension::ClassForBlock(TStream& Stream) {
    int64_t Start = Stream.Position();
    uint8_t Label;
    if (!ReadOneByte(Stream, Label)) return nullptr;
    const TGIFExtensionClass* Class = ExtensionRegistry().Lookup(Label);
    // Each narrowing that changes the class reads further into the block, so this ends at
    // the end of the data at the latest.
    while (Class) {
        const TGIFExtensionClass* Narrower = Class->NarrowClass(Class, Stream);
        if (Narrower == Class) break;
        Class = Narrower;
    }
    // Every narrowing consumed bytes, so the position goes back to just after 0x21 for
    // LoadFromStream; this also happens when the answer is null, but not when the label byte could
    // not be read.
    Stream.SetPosition(Start);
    return Class;
}

// ---------------------------------------------------------------------------
// TGIFGraphicControlExtension

const TGIFExtensionClass& TGIFGraphicControlExtension::Class() {
    // Each class record is a function-local static, so registries can hold its address before any
    // extension exists.
    static const TGIFExtensionClass C{"TGIFGraphicControlExtension", gifblock::GraphicControlLabel,
                                      &Make<TGIFGraphicControlExtension>, &KeepClass};
    return C;
}

// BlockLength 4 with all flags cleared: no transparency, disposal unspecified, no delay.
TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* Frame)
    : TGIFExtension(Frame), FControlBlock{4, 0, 0, 0, 0} {
    if (FOwnerFrame && !FOwnerFrame->ControlExtension()) FOwnerFrame->SetControlExtension(this);
}

// Clears the frame's transparency flag only when this block turned it on, and clears the frame's
// control pointer only when it points here, since a frame can hold several such blocks.
TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
    if (FOwnerFrame) {
        if (UsesTransparency()) FOwnerFrame->SetHasTransparency(false);
        if (FOwnerFrame->ControlExtension() == this) FOwnerFrame->SetControlExtension(nullptr);
    }
}

void TGIFGraphicControlExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    Stream.Write(&FControlBlock, sizeof(FControlBlock));
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    // Tolerated: a block cut short keeps what arrived, with a warning.
    if (Stream.Read(&FControlBlock, sizeof(FControlBlock)) < int64_t{sizeof(FControlBlock)}) {
        ReportWarning(1, gifmsg::PrematureEnd);
        return;
    }
    // Reached only after all 6 bytes were read, so a cut-short block never marks the frame
    // transparent.
    if (UsesTransparency() && FOwnerFrame) FOwnerFrame->SetHasTransparency(true);
}

// The frame flag is set before the bit so that both always agree, whether transparency is turned
// on or off.
void TGIFGraphicControlExtension::SetUsesTransparency(bool Value) {
    if (FOwnerFrame) FOwnerFrame->SetHasTransparency(Value);
    if (Value)
        FControlBlock.Flags |= gifblock::ControlTransparent;
    else
        FControlBlock.Flags &= static_cast<uint8_t>(~gifblock::ControlTransparent);
}

// Example: with a 16-entry effective map, slot 20 warns and becomes 0, while slot 15 is kept.
// Without a frame, or with an empty map, Count is 0 and any value is stored.
void TGIFGraphicControlExtension::SetTransparentSlot(uint8_t Value) {
    int32_t Count = FOwnerFrame ? FOwnerFrame->EffectiveMap().Count() : 0;
    if (Value >= Count && Count > 0) {
        ReportWarning(1, gifmsg::InvalidColorIndex);
        Value = 0;
    }
    FControlBlock.TransparentSlot = Value;
}

// ---------------------------------------------------------------------------
// TGIFTextExtension

const TGIFExtensionClass& TGIFTextExtension::Class() {
    static const TGIFExtensionClass C{"TGIFTextExtension", gifblock::PlainTextLabel,
                                      &Make<TGIFTextExtension>, &KeepClass};
    return C;
}

// 12 is the grid's BlockLength field as written to the file; loading later overwrites it with
// whatever the file holds, without checking it.
TGIFTextExtension::TGIFTextExtension(TGIFSubImage* Frame) : TGIFExtension(Frame), FGrid{} {
    FGrid.BlockLength = 12;
}

void TGIFTextExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    Stream.Write(&FGrid, sizeof(FGrid));
    WriteTextBlocks(Stream, FLines);
}

void TGIFTextExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    ReadExact(Stream, &FGrid, sizeof(FGrid));
    ReadTextBlocks(Stream, FLines);
}

// ---------------------------------------------------------------------------
// TGIFCommentExtension

const TGIFExtensionClass& TGIFCommentExtension::Class() {
    static const TGIFExtensionClass C{"TGIFCommentExtension", gifblock::CommentLabel,
                                      &Make<TGIFCommentExtension>, &KeepClass};
    return C;
}

void TGIFCommentExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    WriteTextBlocks(Stream, FLines);
}

void TGIFCommentExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    ReadTextBlocks(Stream, FLines);
}

// ---------------------------------------------------------------------------
// TGIFApplicationExtension

const TGIFExtensionClass& TGIFApplicationExtension::Class() {
    static const TGIFExtensionClass C{"TGIFApplicationExtension", gifblock::ApplicationLabel,
                                      &Make<TGIFApplicationExtension>, &NarrowApplication};
    return C;
}

TGIFApplicationExtension::TGIFApplicationExtension(TGIFSubImage* Frame)
    : TGIFExtension(Frame), FIdentity{} {}

// The size byte is always written as 11, whatever size the block had when it was read.
void TGIFApplicationExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    WriteOneByte(Stream, 11);
    Stream.Write(&FIdentity, sizeof(FIdentity));
    WritePayload(Stream);
}

void TGIFApplicationExtension::LoadFromStream(TStream& Stream) {
    // offset size
    // 0      2    21 FF
    // 2      1    block size S (11; 10 tolerated)
    // 3      11   identity (8 name bytes, 3 code bytes); bytes beyond the 11th are skipped
    // 3+S    ...  payload sub-blocks, 00
    TGIFExtension::LoadFromStream(Stream);
    // Example: size 14 reads the 11 identity bytes and skips 3. Size 10 reads 11 bytes and then
    // seeks back 1, so the payload reads the first sub-block's length again.
    uint8_t Size = ReadOneByte(Stream);
    if (Size == 10)
        FIdentity = TAppIdentity{};
    else if (Size < 11)
        RaiseGIFError(gifmsg::InvalidAppBlockSize);
    ReadExact(Stream, &FIdentity, sizeof(FIdentity));
    Stream.Seek(int64_t{Size} - 11, soCurrent);
    ReadPayload(Stream);
}

void TGIFApplicationExtension::WritePayload(TStream& Stream) {
    WriteOneByte(Stream, 0);
}

// Skips sub-blocks by their length bytes until a zero length or the end of the data, keeping
// nothing.
void TGIFApplicationExtension::ReadPayload(TStream& Stream) {
    uint8_t Length;
    while (ReadOneByte(Stream, Length) && Length != 0) Stream.Seek(Length, soCurrent);
}

// Called with the stream just after the label, or, when narrowing again, wherever the last
// narrowing stopped.
const TGIFExtensionClass*
TGIFApplicationExtension::NarrowApplication(const TGIFExtensionClass* Self, TStream& Stream) {
    int64_t Start = Stream.Position();
    uint8_t Size;
    if (!ReadOneByte(Stream, Size)) return nullptr;
    if (Size == 10) {
        uint8_t Skip[10];
        // Null when fewer than 10 bytes remain, so ClassForBlock then answers that no class reads
        // the block.
        return Stream.Read(Skip, 10) == 10 ? &TGIFUnknownAppExtension::Class() : nullptr;
    }
    TAppIdentity Identity;
    if (Size == 11 && Stream.Read(&Identity, 11) == 11) {
        const TGIFExtensionClass* Class = AppExtensionRegistry().Lookup(Identity);
        return Class ? Class : &TGIFUnknownAppExtension::Class();
    }
    // A block larger than the identity: read as an application we do not know, the bytes
    // beyond the 11th skipped.
    if (Size > 11) return &TGIFUnknownAppExtension::Class();
    // Sizes below 10, or an identity cut short, leave the class unchanged and the position
    // untouched; LoadFromStream then decides what to do with the block.
    Stream.SetPosition(Start);
    return Self;
}

// ---------------------------------------------------------------------------
// TGIFBlock

void TGIFBlock::WriteTo(TStream& Stream) const {
    // A length byte followed by that many bytes, matching one sub-block of a GIF data stream.
    WriteOneByte(Stream, FLength);
    Stream.Write(FBytes.data(), FLength);
}

void TGIFBlock::ReadFrom(TStream& Stream) {
    ReadExact(Stream, FBytes.data(), FLength);
}

// ---------------------------------------------------------------------------
// TGIFUnknownAppExtension

const TGIFExtensionClass& TGIFUnknownAppExtension::Class() {
    static const TGIFExtensionClass C{"TGIFUnknownAppExtension", gifblock::ApplicationLabel,
                                      &Make<TGIFUnknownAppExtension>, &NarrowApplication};
    return C;
}

// Out-of-range indexes go to ListIndexError rather than reading past the vector.
TGIFBlock& TGIFUnknownAppExtension::Chunks(int Index) const {
    if (Index < 0 || Index >= ChunkCount()) ListIndexError(Index);
    return *FChunks[static_cast<size_t>(Index)];
}

void TGIFUnknownAppExtension::WritePayload(TStream& Stream) {
    for (const auto& Block : FChunks) Block->WriteTo(Stream);
    WriteOneByte(Stream, 0);
}

// Old chunks are dropped first, so loading twice does not double them. Reading stops at a zero
// length or when the length byte is missing, and each chunk is read in full.
void TGIFUnknownAppExtension::ReadPayload(TStream& Stream) {
    FChunks.clear();
    uint8_t Length;
    if (!ReadOneByte(Stream, Length)) return;
    while (Length != 0) {
        auto Block = std::make_unique<TGIFBlock>(Length);
        Block->ReadFrom(Stream);
        FChunks.push_back(std::move(Block));
        if (!ReadOneByte(Stream, Length)) return;
    }
}

// ---------------------------------------------------------------------------
// TGIFAppExtNSLoop

const TGIFExtensionClass& TGIFAppExtNSLoop::Class() {
    static const TGIFExtensionClass C{"TGIFAppExtNSLoop", gifblock::ApplicationLabel,
                                      &Make<TGIFAppExtNSLoop>, &NarrowApplication};
    return C;
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* Frame) : TGIFApplicationExtension(Frame) {
    FIdentity = MakeAppIdentity("NETSCAPE2.0");
}

// The loop count is written low byte first: 300 gives 03 01 2C 01. The hint's 4 bytes are copied
// as they lie in memory.
void TGIFAppExtNSLoop::WritePayload(TStream& Stream) {
    const uint8_t Loop[4] = {3, 1, static_cast<uint8_t>(FLoopCount),
                             static_cast<uint8_t>(FLoopCount >> 8)};
    Stream.Write(Loop, 4);
    if (FBufferHint > 0) {
        uint8_t Hint[6] = {5, 2};
        std::memcpy(Hint + 2, &FBufferHint, 4);
        Stream.Write(Hint, 6);
    }
    WriteOneByte(Stream, 0);
}

void TGIFAppExtNSLoop::ReadPayload(TStream& Stream) {
    // Sub-blocks: size N, id (low 3 bits: 1 loop count, 2 buffer hint), fields; then 00.
    // The loop ends at the end of the data as well as at the terminator.
    uint8_t Size, Id;
    while (ReadOneByte(Stream, Size) && Size != 0) {
        if (!ReadOneByte(Stream, Id)) return;
        int32_t Rest;
        // Only the low 3 bits choose the field. Example: size 5 with id 1 reads the 2-byte count
        // and skips 2. An id of 3 skips Size − 1 bytes.
        if ((Id & 7) == 1) {
            if (Size < 3) RaiseGIFError(gifmsg::InvalidData);
            ReadExact(Stream, &FLoopCount, 2);
            Rest = Size - 3;
        } else if ((Id & 7) == 2) {
            if (Size < 5) RaiseGIFError(gifmsg::InvalidData);
            ReadExact(Stream, &FBufferHint, 4);
            Rest = Size - 5;
        } else {
            Rest = Size - 1;
        }
        if (Rest > 0) Stream.Seek(Rest, soCurrent);
    }
}

// ---------------------------------------------------------------------------
// Registries

TExtensionList::TExtensionList() {
    // Registered in this order; because Lookup searches from the newest entry, a class added later
    // for one of these labels takes its place.
    AddClass(gifblock::PlainTextLabel, &TGIFTextExtension::Class());
    AddClass(gifblock::GraphicControlLabel, &TGIFGraphicControlExtension::Class());
    AddClass(gifblock::CommentLabel, &TGIFCommentExtension::Class());
    AddClass(gifblock::ApplicationLabel, &TGIFApplicationExtension::Class());
}

void TExtensionList::AddClass(uint8_t Label, const TGIFExtensionClass* Class) {
    FEntries.emplace_back(Label, Class);
}

const TGIFExtensionClass* TExtensionList::Lookup(uint8_t Label) const {
    // Searches from the back, so the latest registration for a label wins.
    for (auto It = FEntries.rbegin(); It != FEntries.rend(); ++It)
        if (It->first == Label) return It->second;
    return nullptr;
}

TAppExtensionList::TAppExtensionList() {
    AddClass(MakeAppIdentity("NETSCAPE2.0"), &TGIFAppExtNSLoop::Class());
    AddClass(MakeAppIdentity("ANIMEXTS1.0"), &TGIFAppExtNSLoop::Class());
}

void TAppExtensionList::AddClass(const TAppIdentity& Identity, const TGIFExtensionClass* Class) {
    FEntries.emplace_back(Identity, Class);
}

// Matches all 11 bytes exactly, including case and the three code bytes.
const TGIFExtensionClass* TAppExtensionList::Lookup(const TAppIdentity& Identity) const {
    for (auto It = FEntries.rbegin(); It != FEntries.rend(); ++It)
        if (std::memcmp(&It->first, &Identity, sizeof(Identity)) == 0) return It->second;
    return nullptr;
}

namespace {

// The registries' holder is never destroyed: the image unit frees the registries from its
// own shutdown code, which may run after this file's static objects are gone.
struct TRegistryState {
    std::mutex Lock;
    std::unique_ptr<TExtensionList> Extensions;
    std::unique_ptr<TAppExtensionList> AppExtensions;
};

TRegistryState& Registries() {
    // Allocated once and never deleted; the static pointer's initialization is thread-safe under
    // C++11 rules.
    static TRegistryState* State = new TRegistryState;
    return *State;
}

} // namespace

// The lock covers only creation; the list is built on first call, or again after
// FreeExtensionRegistries.
TExtensionList& ExtensionRegistry() {
    TRegistryState& R = Registries();
    std::lock_guard<std::mutex> Guard(R.Lock);
    if (!R.Extensions) R.Extensions = std::make_unique<TExtensionList>();
    return *R.Extensions;
}

TAppExtensionList& AppExtensionRegistry() {
    TRegistryState& R = Registries();
    std::lock_guard<std::mutex> Guard(R.Lock);
    if (!R.AppExtensions) R.AppExtensions = std::make_unique<TAppExtensionList>();
    return *R.AppExtensions;
}

// After this, the next call to either accessor builds a fresh registry holding only the standard
// entries.
void FreeExtensionRegistries() {
    TRegistryState& R = Registries();
    std::lock_guard<std::mutex> Guard(R.Lock);
    R.Extensions.reset();
    R.AppExtensions.reset();
}

} // namespace mv
