// BMP reading and writing.
#include "platform/formats/Bmp.h"

#include "platform/core/Endian.h"
#include "platform/core/SysUtils.h"

#include <algorithm>
#include <cstring>

namespace mv {

namespace {

// Throws the generic EInvalidGraphic that every check without a more precise message falls back
// on, including short reads of the stream.
[[noreturn]] void Invalid() {
    throw EInvalidGraphic("Bitmap image is not valid");
}
[[noreturn]] void Invalid(const std::string& Message) {
    throw EInvalidGraphic(Message);
}

// A read-only stream over memory we do not own.
class TBufferStream : public TStream {
public:
    // The stream never owns Data, so the caller must keep the memory alive for as long as the
    // stream is read.
    TBufferStream(const uint8_t* Data, size_t Size)
        : FData(Data), FSize(static_cast<int64_t>(Size)) {}
    // Reads stop at the end of the buffer: a count past the end returns only the bytes left, and a
    // position at or beyond the end returns 0, which callers treat as a failed read.
    int64_t Read(void* Buffer, int64_t Count) override {
        if (Count <= 0 || FPos >= FSize) return 0;
        int64_t N = std::min(Count, FSize - FPos);
        std::memcpy(Buffer, FData + FPos, static_cast<size_t>(N));
        FPos += N;
        return N;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    // The position is clamped at 0 but not at the size, so a seek past the end is allowed and
    // later reads return 0.
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        int64_t Base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : FSize;
        FPos = std::max<int64_t>(0, Base + Offset);
        return FPos;
    }
    int64_t Size() override { return FSize; }

private:
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPos = 0;
};

// Reverses the order of Rows rows of Stride bytes in place (bottom-up <-> top-down).
void FlipRows(uint8_t* Base, size_t Stride, int32_t Rows) {
    // Swaps the outermost pair of rows and moves inwards; with Rows = 5 it swaps 0 with 4 and 1
    // with 3 and leaves row 2. Zero or one row does nothing.
    for (int32_t Top = 0, Bottom = Rows - 1; Top < Bottom; ++Top, --Bottom)
        std::swap_ranges(Base + Stride * static_cast<size_t>(Top),
                         Base + Stride * static_cast<size_t>(Top + 1),
                         Base + Stride * static_cast<size_t>(Bottom));
}

// The reader's words for what the DIB reader found wrong with a header.
[[noreturn]] void HeaderFault(dib::TFault Fault, const dib::THeader& H) {
    // Every case throws, so the switch never falls out except for Truncated and None, which reach
    // the generic message below.
    const int Bits = H.BitCount;
    switch (Fault) {
    case dib::TFault::HeaderSize:
        Invalid(Format("BMP header size %u is not one of the known kinds", H.Size));
    case dib::TFault::Size:
        Invalid(Format("BMP header claims %d x %d pixels", H.Width, H.Height));
    case dib::TFault::Embedded:
        Invalid(Format("BMP compression %u (embedded %s) is not supported", H.Compression,
                       H.Compression == BI_JPEG ? "JPEG" : "PNG"));
    case dib::TFault::BitCount:
        Invalid(Format("BMP with %d bits per pixel is not supported", Bits));
    case dib::TFault::Compression:
        Invalid(Format("BMP compression %u is not supported", H.Compression));
    case dib::TFault::CompressionDepth:
        if (H.Compression == BI_RLE8) Invalid(Format("BMP RLE8 data with %d bits per pixel", Bits));
        if (H.Compression == BI_RLE4) Invalid(Format("BMP RLE4 data with %d bits per pixel", Bits));
        Invalid(Format("BMP bit fields with %d bits per pixel", Bits));
    case dib::TFault::TopDownRLE:
        Invalid("BMP RLE data cannot be stored top-down");
    case dib::TFault::TooLarge:
        // The height is printed as a positive number, because a negative header height only means
        // top-down storage.
        Invalid(Format("BMP header claims %d x %d pixels, more than we accept", H.Width,
                       H.Height < 0 ? -H.Height : H.Height));
    case dib::TFault::Masks:
        Invalid(Format("BMP bit masks %08X %08X %08X are not valid for %d bits", H.Masks[0],
                       H.Masks[1], H.Masks[2], Bits));
    case dib::TFault::TableCount:
        Invalid(Format("BMP color table claims %u colors for %d bits per pixel", H.ClrUsed, Bits));
    case dib::TFault::Truncated:
    case dib::TFault::None:
        break;
    }
    Invalid();
}

// Turns a fault from the RLE decoder into a message that gives where it happened; any kind not
// named here means the data stopped inside an absolute run.
[[noreturn]] void RLEFault(const dib::TRLEFault& E, const dib::TFormat& F) {
    switch (E.Kind) {
    case dib::TRLEFault::OffPicture:
        Invalid(Format("BMP RLE data runs off the picture (%d pixels from column %d of row %d in "
                       "a %d x %d picture)",
                       E.Count, E.Column, E.Row, F.Width, F.Height));
    case dib::TRLEFault::EndsEarly:
        Invalid(Format("BMP RLE data ends early, at row %d of %d", E.Row, F.Height));
    case dib::TRLEFault::EndsInDelta:
        Invalid("BMP RLE data ends inside a delta");
    default:
        Invalid("BMP RLE data ends inside an absolute run");
    }
}

// Reads the DIB whose info header starts at the stream's position. Base is where the file (or
// the DIB, without a file header) starts; OffBits the pixel offset from Base, or 0 when the
// pixels follow the color table.
HBITMAP ReadDIBAt(TStream& S, int64_t Base, int64_t FileSize, uint32_t OffBits,
                  const HBITMAP& Reuse) {
    // HeaderAvail is what is left of the file from the info header on; the peek buffer takes at
    // most its fixed size of that, so a short file is read only as far as it goes.
    const int64_t HeaderPos = S.Position();
    const int64_t HeaderAvail = std::max<int64_t>(0, FileSize - (HeaderPos - Base));
    uint8_t Peek[dib::HeaderPeek];
    const int64_t PeekBytes = std::min<int64_t>(HeaderAvail, sizeof Peek);
    if (S.Read(Peek, PeekBytes) != PeekBytes) Invalid();
    dib::THeader H;
    if (dib::TFault E = dib::ReadHeader(Peek, static_cast<size_t>(HeaderAvail), H);
        E != dib::TFault::None)
        HeaderFault(E, H);
    dib::TFormat F;
    // CheckFormat applies the side limit and yields the derived geometry, masks, stride and table
    // size that everything below works from.
    if (dib::TFault E = dib::CheckFormat(H, bmplimits::MaxSide, F); E != dib::TFault::None)
        HeaderFault(E, H);
    const int32_t W = F.Width, Ht = F.Height;
    const int Bits = F.BitCount;
    const bool TopDown = F.TopDown;
    const uint32_t RM = F.Masks[0], GM = F.Masks[1], BM = F.Masks[2];

    // Color table: the entries the pixels can use, up to where the pixels start.
    const int EntrySize = F.EntrySize;
    // H.Bytes is the header's length as read, so the table starts right after it whatever kind of
    // header it was.
    const int64_t TableStart = HeaderPos + H.Bytes;
    uint64_t Count = F.TableColors;
    int64_t TableEnd = TableStart + static_cast<int64_t>(Count) * EntrySize;
    const int64_t PackedPixels = HeaderPos + dib::PackedPixelOffset(H, F);
    const int64_t End = Base + FileSize;
    int64_t PixelPos;
    // A nonzero offset is measured from Base. Example: header at 14, table at 54, 256 four-byte
    // entries ending at 1078, offset 118: the pixels start at 118 and Count becomes (118 - 54) / 4
    // = 16.
    if (OffBits != 0) {
        PixelPos = Base + OffBits;
        if (PixelPos > End)
            Invalid(Format("BMP pixel data offset %u lies beyond the %lld-byte file", OffBits,
                           static_cast<long long>(FileSize)));
        // A pixel offset that falls between the start of the info header and the start of the
        // table is ignored in favour of the packed layout.
        if (PixelPos < TableStart) {
            // An offset inside the header cannot be right; the pixels follow the table.
            PixelPos = PackedPixels;
        } else if (PixelPos < TableEnd) {
            // A short color table: only the entries before the pixels exist.
            Count = static_cast<uint64_t>((PixelPos - TableStart) / EntrySize);
            TableEnd = TableStart + static_cast<int64_t>(Count) * EntrySize;
        }
    } else {
        PixelPos = PackedPixels;
    }
    // Checked after the table was possibly shortened, so only entries that exist before the end of
    // the data must fit.
    if (TableEnd > End)
        Invalid(Format("BMP color table of %u entries runs past the end of the data",
                       static_cast<uint32_t>(Count)));
    // Indexed pixels need at least one color; deeper formats may have no table at all.
    if (Bits <= 8 && Count == 0) Invalid("BMP color table is empty");

    std::vector<RGBQUAD> Table(static_cast<size_t>(Count));
    if (Count) {
        std::vector<uint8_t> Raw(static_cast<size_t>(Count) * EntrySize);
        S.SetPosition(TableStart);
        if (S.Read(Raw.data(), static_cast<int64_t>(Raw.size())) !=
            static_cast<int64_t>(Raw.size()))
            Invalid();
        const std::vector<uint32_t> Colors =
            dib::ReadColorTable(Raw.data(), static_cast<size_t>(Count), EntrySize);
        // Each color arrives packed with blue in the low byte, then green and red; the reserved
        // byte is always written as 0.
        for (size_t i = 0; i < Count; ++i)
            Table[i] = {static_cast<uint8_t>(Colors[i]), static_cast<uint8_t>(Colors[i] >> 8),
                        static_cast<uint8_t>(Colors[i] >> 16), 0};
    }

    // A negative amount can only come from a packed pixel position past the end of the data.
    int64_t DataAvail = End - PixelPos;
    if (DataAvail < 0) Invalid();
    const int64_t FileStride = F.Stride;
    auto Img = std::make_shared<TBitmapObject>();
    // An importance count beyond the table means all of it, as 0 does.
    const uint32_t Important = Bits <= 8 && H.ClrImportant <= Count ? H.ClrImportant : 0;
    Img->ClrImportant = Important;

    if (F.RLE()) {
        int64_t Len = DataAvail;
        // A nonzero SizeImage smaller than the data left bounds the RLE stream; a larger one is
        // ignored.
        if (H.SizeImage != 0 && H.SizeImage < Len) Len = H.SizeImage;
        // The checks that the data could possibly fill the picture, and the pixel limit, come
        // before any memory is allocated for the decoded image.
        if (!dib::RLEFitsData(F, Len))
            Invalid(Format("BMP header claims %d x %d pixels from %lld bytes of RLE data", W, Ht,
                           static_cast<long long>(Len)));
        if (static_cast<int64_t>(W) * Ht > bmplimits::MaxPixels)
            Invalid(Format("BMP header claims %d x %d pixels, more than we accept", W, Ht));
        std::vector<uint8_t> Data(static_cast<size_t>(Len));
        S.SetPosition(PixelPos);
        if (S.Read(Data.data(), Len) != Len) Invalid();
        Img->Allocate(W, Ht, Bits, true);
        Img->ColorTable = std::move(Table);
        if (dib::TRLEFault E = dib::DecodeRLE(Data.data(), Data.size(), F, Img->Bits(),
                                              static_cast<size_t>(Img->Stride)))
            RLEFault(E, F);
        // Leaves the stream just past the RLE data that was used, not at the end of the file.
        S.SetPosition(PixelPos + Len);
        return Img;
    }

    // Uncompressed: the data must hold every row; only the last row's padding may be missing.
    int64_t Need = FileStride * Ht;
    // Example: with Need = 3,000,000 and 1,000 bytes present, the header itself is blamed; with
    // Need = 10,000 and 9,000 bytes present, the message reports truncation.
    if (DataAvail < dib::MinimumPixelBytes(F)) {
        if (Need > 2 * DataAvail + 4096)
            Invalid(Format("BMP header claims %d x %d pixels from a %lld-byte file", W, Ht,
                           static_cast<long long>(FileSize)));
        Invalid(Format("BMP pixel data is truncated: %lld of %lld bytes present",
                       static_cast<long long>(DataAvail), static_cast<long long>(Need)));
    }

    if (static_cast<int64_t>(W) * Ht > bmplimits::MaxPixels)
        Invalid(Format("BMP header claims %d x %d pixels, more than we accept", W, Ht));

    // The two 16-bit layouts kept as they are are 5-5-5 and 5-6-5; 32 bits qualifies only with
    // 8-8-8 masks. Any other masks take the 32-bit decoding path below.
    bool Standard16 = Bits == 16 && ((RM == 0x7C00 && GM == 0x03E0 && BM == 0x001F) ||
                                     (RM == 0xF800 && GM == 0x07E0 && BM == 0x001F));
    bool Standard32 = Bits == 32 && RM == 0xFF0000 && GM == 0xFF00 && BM == 0xFF;
    bool Direct = Bits <= 8 || Bits == 24 || Standard16 || Standard32;
    S.SetPosition(PixelPos);
    if (Direct) {
        if (Bits == 16) {
            Img->RedMask = RM;
            Img->GreenMask = GM;
            Img->BlueMask = BM;
        }
        // The caller's object can take the pixels only when width, height and depth all match and
        // its SelectedCount is 0.
        const bool Reusable = Reuse && Reuse->Width == W && Reuse->Height == Ht &&
                              Reuse->BitCount == Bits && Reuse->SelectedCount == 0;
        // Same geometry: the caller's bitmap object takes the new pixels and description.
        auto TakeReuse = [&] {
            // Replaces every field that describes the pixels, because the reused object may still
            // carry masks, monochrome state or an importance count from its old picture.
            Img = Reuse;
            Img->DIB = true;
            Img->Monochrome = false;
            Img->RedMask = Bits == 16 ? RM : 0;
            Img->GreenMask = Bits == 16 ? GM : 0;
            Img->BlueMask = Bits == 16 ? BM : 0;
            Img->ClrImportant = Important;
        };
        // Taking over the pixel block works only with a TBMPImageStream whose pixel block starts
        // exactly at PixelPos and holds at least Need bytes; otherwise TakePixels yields null and
        // the rows are read below.
        auto* Donor = dynamic_cast<TBMPImageStream*>(&S);
        std::unique_ptr<uint8_t[]> Block =
            Donor && DataAvail >= Need ? Donor->TakePixels(PixelPos, Need) : nullptr;
        if (Block) {
            // The rows are taken over where they are: no copy, no fresh memory.
            if (Reusable) TakeReuse();
            // The block is in file order, so a bottom-up file has its rows reversed in place to
            // give top-down rows.
            if (!TopDown) FlipRows(Block.get(), static_cast<size_t>(FileStride), Ht);
            Img->Adopt(std::move(Block), 0, W, Ht, Bits);
            Img->ColorTable = std::move(Table);
            // The stream position is moved by hand, because the taken rows were never read through
            // it.
            S.SetPosition(PixelPos + Need);
            return Img;
        }
        if (Reusable) {
            // The pixels go into the memory the caller no longer needs.
            TakeReuse();
        } else {
            Img->Allocate(W, Ht, Bits, false);
        }
        Img->ColorTable = std::move(Table);
        auto ReadFailed = [&] {
            // Img can be the caller's own object here, which is why it is emptied before the throw
            // rather than just dropped.
            if (Img == Reuse) Img->Allocate(0, 0, Bits); // half-written pixels are not kept
            Invalid();
        };
        // One read is enough only when the file order already matches and every byte, including
        // the last row's padding, is present.
        if (TopDown && DataAvail >= Need) {
            if (S.Read(Img->Bits(), Need) != Need) ReadFailed();
        } else {
            for (int32_t i = 0; i < Ht; ++i) {
                // File row i is image row i for top-down data and Ht - 1 - i for bottom-up data.
                uint8_t* Row = Img->Row(TopDown ? i : Ht - 1 - i);
                // Only the last row can come up short, since the minimum-size check passed; its
                // missing padding is zeroed.
                int64_t Take = std::min<int64_t>(FileStride, DataAvail - FileStride * i);
                if (S.Read(Row, Take) != Take) ReadFailed();
                if (Take < FileStride)
                    std::memset(Row + Take, 0, static_cast<size_t>(FileStride - Take));
            }
        }
        return Img;
    }

    // Other bit fields: decoded into 32 bits.
    Img->Allocate(W, Ht, 32, false);
    // The row buffer is cleared before each read, so bytes missing at the end of the last row
    // decode as zero bits.
    std::vector<uint8_t> Buf(static_cast<size_t>(FileStride), 0);
    std::vector<uint32_t> Colors(static_cast<size_t>(W));
    for (int32_t i = 0; i < Ht; ++i) {
        int64_t Take = std::min<int64_t>(FileStride, DataAvail - FileStride * i);
        std::fill(Buf.begin(), Buf.end(), 0);
        if (S.Read(Buf.data(), Take) != Take) Invalid();
        dib::ExpandRow(F, {}, Buf.data(), Colors.data());
        uint8_t* Row = Img->Row(TopDown ? i : Ht - 1 - i);
        // Each expanded color is stored as a little-endian 32-bit value, one per pixel.
        for (int32_t x = 0; x < W; ++x) WriteLE32(Row + 4 * x, Colors[static_cast<size_t>(x)]);
    }
    return Img;
}

} // namespace

HBITMAP ReadBMP(TStream& Stream, const HBITMAP& Reuse) {
    int64_t Base = Stream.Position();
    int64_t FileSize = Stream.Size() - Base;
    uint8_t FH[14];
    // 14 bytes of file header plus 12, the smallest info header, is the least a BMP can hold.
    if (FileSize < 14 + 12 || Stream.Read(FH, 14) != 14) Invalid();
    if (FH[0] != 'B' || FH[1] != 'M') Invalid();
    // Bytes 10 to 13 of the file header hold the pixel offset, measured from the "BM" signature.
    return ReadDIBAt(Stream, Base, FileSize, ReadLE32(FH + 10), Reuse);
}

HBITMAP ReadDIB(const uint8_t* Data, size_t Size) {
    if (!Data) Invalid();
    TBufferStream S(Data, Size);
    // With no file header there is no pixel offset, so 0 makes the pixels follow the color table,
    // and nothing is reused.
    return ReadDIBAt(S, 0, static_cast<int64_t>(Size), 0, nullptr);
}

TBMPImageStream::TBMPImageStream(std::vector<uint8_t> Head, std::unique_ptr<uint8_t[]> Pixels,
                                 int64_t PixelBytes)
    : FHead(std::move(Head)), FPixels(std::move(Pixels)), FPixelBytes(FPixels ? PixelBytes : 0) {}

int64_t TBMPImageStream::Read(void* Buffer, int64_t Count) {
    auto* Out = static_cast<uint8_t*>(Buffer);
    int64_t Done = 0;
    const int64_t HeadBytes = static_cast<int64_t>(FHead.size());
    // Serves the header bytes first, then the pixel bytes, until Count is met or the end is
    // reached; a read can span both.
    while (Done < Count && FPosition < HeadBytes + FPixelBytes) {
        if (FPosition < HeadBytes) {
            int64_t N = std::min(Count - Done, HeadBytes - FPosition);
            std::memcpy(Out + Done, FHead.data() + FPosition, static_cast<size_t>(N));
            Done += N;
            FPosition += N;
        } else {
            // After TakePixels has moved the block out, reads in the pixel area return short.
            if (!FPixels) break; // taken over
            int64_t N = std::min(Count - Done, HeadBytes + FPixelBytes - FPosition);
            std::memcpy(Out + Done, FPixels.get() + (FPosition - HeadBytes),
                        static_cast<size_t>(N));
            Done += N;
            FPosition += N;
        }
    }
    return Done;
}

int64_t TBMPImageStream::Write(const void*, int64_t) {
    return 0;
}

int64_t TBMPImageStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t Base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : Size();
    FPosition = std::max<int64_t>(0, Base + Offset);
    return FPosition;
}

int64_t TBMPImageStream::Size() {
    return static_cast<int64_t>(FHead.size()) + FPixelBytes;
}

std::unique_ptr<uint8_t[]> TBMPImageStream::TakePixels(int64_t Position, int64_t Bytes) {
    // Hands over the block only for a request that starts exactly where the headers end and wants
    // no more than the block holds; any other request gets null and leaves the block in place.
    if (!FPixels || Position != static_cast<int64_t>(FHead.size()) || Bytes > FPixelBytes)
        return nullptr;
    return std::move(FPixels);
}

// Offset Size Field
//  0     14   file header: "BM", file size, 0, 0, pixel offset
// 14     40   info header
// 54     4 x masks, then 4 x colors (blue, green, red, 0)
std::vector<uint8_t> MakeBMPHeaders(const BITMAPINFOHEADER& Info, std::span<const RGBQUAD> Table,
                                    uint64_t PixelBytes, std::span<const uint32_t> Masks) {
    // Example: 8 bits with 256 colors gives 14 + 40 + 1024 = 1078; 16-bit fields with no table
    // give 14 + 40 + 12 = 66. This is also the pixel offset written below.
    const size_t HeaderBytes = 14 + 40 + 4 * Masks.size() + 4 * Table.size();
    std::vector<uint8_t> Head(HeaderBytes);
    uint8_t* P = Head.data();
    // 0x4D42 written little-endian puts 'B' then 'M' first.
    WriteLE16(P, 0x4D42);
    // The file size field is 32 bits wide, so a larger total is capped at 0xFFFFFFFF.
    WriteLE32(P + 2,
              static_cast<uint32_t>(std::min<uint64_t>(HeaderBytes + PixelBytes, 0xFFFFFFFF)));
    WriteLE32(P + 6, 0);
    WriteLE32(P + 10, static_cast<uint32_t>(HeaderBytes));
    P += 14;
    // The info header is always written as the 40-byte kind, with any masks after it.
    WriteLE32(P, 40);
    WriteLE32(P + 4, static_cast<uint32_t>(Info.biWidth));
    WriteLE32(P + 8, static_cast<uint32_t>(Info.biHeight));
    WriteLE16(P + 12, Info.biPlanes);
    WriteLE16(P + 14, Info.biBitCount);
    WriteLE32(P + 16, Info.biCompression);
    WriteLE32(P + 20, Info.biSizeImage);
    WriteLE32(P + 24, static_cast<uint32_t>(Info.biXPelsPerMeter));
    WriteLE32(P + 28, static_cast<uint32_t>(Info.biYPelsPerMeter));
    WriteLE32(P + 32, Info.biClrUsed);
    WriteLE32(P + 36, Info.biClrImportant);
    P += 40;
    for (uint32_t M : Masks) {
        WriteLE32(P, M);
        P += 4;
    }
    for (const RGBQUAD& Q : Table) {
        P[0] = Q.rgbBlue, P[1] = Q.rgbGreen, P[2] = Q.rgbRed, P[3] = Q.rgbReserved;
        P += 4;
    }
    return Head;
}

void WriteBMP(TStream& Stream, const TBitmapObject& Image) {
    int Bits = Image.BitCount;
    std::vector<RGBQUAD> Table;
    if (Bits <= 8) {
        // A monochrome image is always written as black then white, whatever its color table
        // holds.
        if (Image.Monochrome)
            Table = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        else
            Table = Image.ColorTable;
        // An indexed image without a table gets 2^Bits black entries, and a larger table is cut
        // down to 2^Bits, so biClrUsed always matches what the pixels can index.
        if (Table.empty()) Table.assign(size_t{1} << Bits, RGBQUAD{});
        if (Table.size() > (size_t{1} << Bits)) Table.resize(size_t{1} << Bits);
    }
    // Only 16-bit images with masks other than 5-5-5 are written with bit fields; 32-bit images
    // are written as plain RGB with no masks.
    const bool Fields = Bits == 16 && !(Image.RedMask == 0x7C00 && Image.GreenMask == 0x03E0 &&
                                        Image.BlueMask == 0x001F);
    const uint32_t Masks[3] = {Image.RedMask, Image.GreenMask, Image.BlueMask};
    const uint64_t PixelBytes = Image.ByteSize();
    BITMAPINFOHEADER IH;
    IH.biWidth = Image.Width;
    IH.biHeight = Image.Height;
    IH.biBitCount = static_cast<uint16_t>(Bits);
    IH.biCompression = Fields ? BI_BITFIELDS : BI_RGB;
    IH.biSizeImage = static_cast<uint32_t>(std::min<uint64_t>(PixelBytes, 0xFFFFFFFF));
    IH.biClrUsed = static_cast<uint32_t>(Table.size());
    // An importance count larger than the table written becomes 0.
    IH.biClrImportant = Image.ClrImportant <= Table.size() ? Image.ClrImportant : 0;
    const std::vector<uint8_t> Head =
        MakeBMPHeaders(IH, Table, PixelBytes,
                       Fields ? std::span<const uint32_t>(Masks) : std::span<const uint32_t>());
    Stream.WriteBuffer(Head.data(), static_cast<int64_t>(Head.size()));
    // Rows bottom-up, as a positive height says.
    for (int32_t y = Image.Height - 1; y >= 0; --y) Stream.WriteBuffer(Image.Row(y), Image.Stride);
}

} // namespace mv
