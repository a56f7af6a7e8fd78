// The DIB reader: headers, masks, color tables, rows and RLE data.
#include "platform/formats/dib/Dib.h"

#include "platform/core/BitFields.h"
#include "platform/core/Endian.h"

#include <algorithm>

namespace mv::dib {

// Clears H first, so every field a short header does not reach keeps its default of 0 or BI_RGB.
TFault ReadHeader(const uint8_t* P, size_t Avail, THeader& H) {
    H = THeader{};
    if (Avail < 4) return TFault::Truncated;
    H.Size = ReadLE32(P);
    // A core header stores width and height as unsigned 16-bit values, so its height is never
    // negative and its rows are always bottom-up.
    if (H.Size == 12) {
        if (Avail < 12) return TFault::Truncated;
        H.Core = true;
        H.Bytes = 12;
        H.Width = ReadLE16(P + 4);
        H.Height = ReadLE16(P + 6);
        H.BitCount = ReadLE16(P + 10);
        return TFault::None;
    }
    // Any other size from 4 up to 15, or above 4096, is rejected before any field past the size is
    // read.
    if (H.Size < 16 || H.Size > 4096) return TFault::HeaderSize;
    if (Avail < H.Size) return TFault::Truncated;
    H.Bytes = H.Size;
    H.Width = ReadLE32s(P + 4);
    H.Height = ReadLE32s(P + 8);
    H.BitCount = ReadLE16(P + 14);
    // Each field is taken only if the header is long enough to hold it; a 16-byte header, for
    // example, keeps BI_RGB and no masks.
    H.Compression = H.Size >= 20 ? ReadLE32(P + 16) : BI_RGB;
    H.SizeImage = H.Size >= 24 ? ReadLE32(P + 20) : 0;
    H.ClrUsed = H.Size >= 36 ? ReadLE32(P + 32) : 0;
    H.ClrImportant = H.Size >= 40 ? ReadLE32(P + 36) : 0;
    if (H.Size >= 52) {
        // V2 and later headers carry the masks themselves.
        for (int i = 0; i < 3; ++i) H.Masks[i] = ReadLE32(P + 40 + 4 * i);
        // A 52-byte header gives red, green and blue only; the alpha mask needs 56 bytes.
        if (H.Size >= 56) H.Masks[3] = ReadLE32(P + 52);
    } else if (H.Size == 40 &&
               (H.Compression == BI_BITFIELDS || H.Compression == BI_ALPHABITFIELDS)) {
        // A plain info header is followed by the three (or four) masks.
        const uint32_t N = H.Compression == BI_ALPHABITFIELDS ? 4 : 3;
        // For example, BI_BITFIELDS after a 40-byte header needs 52 bytes. Bytes then grows to 52,
        // so PackedPixelOffset skips the masks. A header of 41 to 51 bytes with bit fields reads
        // no masks, so CheckFormat rejects it with Masks.
        if (Avail < 40 + 4 * N) return TFault::Truncated;
        for (uint32_t i = 0; i < N; ++i) H.Masks[i] = ReadLE32(P + 40 + 4 * i);
        H.Bytes += 4 * N;
    }
    return TFault::None;
}

TFault CheckFormat(const THeader& H, int32_t MaxSide, TFormat& F) {
    F = TFormat{};
    // INT32_MIN is refused here because negating it for a top-down picture would overflow.
    if (H.Height == INT32_MIN || H.Width <= 0 || H.Height == 0) return TFault::Size;
    const int Bits = H.BitCount;
    // This runs before the depth checks, so JPEG or PNG data reports Embedded whatever its bit
    // count.
    if (H.Compression == BI_JPEG || H.Compression == BI_PNG) return TFault::Embedded;
    if (!(Bits == 1 || Bits == 4 || Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32))
        return TFault::BitCount;
    // A core header cannot describe 16- or 32-bit pixels.
    if (H.Core && Bits != 1 && Bits != 4 && Bits != 8 && Bits != 24) return TFault::BitCount;
    switch (H.Compression) {
    case BI_RGB:
        break;
    case BI_RLE8:
        if (Bits != 8) return TFault::CompressionDepth;
        break;
    case BI_RLE4:
        if (Bits != 4) return TFault::CompressionDepth;
        break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
        if (Bits != 16 && Bits != 32) return TFault::CompressionDepth;
        break;
    default:
        return TFault::Compression;
    }
    F.Width = H.Width;
    F.TopDown = H.Height < 0;
    F.Height = F.TopDown ? -H.Height : H.Height;
    F.BitCount = Bits;
    // The alpha mask is not carried into TFormat; only red, green and blue reach the pixels.
    F.Compression = H.Compression == BI_ALPHABITFIELDS ? BI_BITFIELDS : H.Compression;
    if (F.RLE() && F.TopDown) return TFault::TopDownRLE;
    if (F.Width > MaxSide || F.Height > MaxSide) return TFault::TooLarge;

    if (F.BitFields()) {
        const uint32_t R = H.Masks[0], G = H.Masks[1], B = H.Masks[2];
        // A 16-bit mask above 0xFFFF names bits the pixel does not have. The pairwise ANDs reject
        // overlap: 0xF800/0x07E0/0x001F passes, while red 0x0F00 with green 0x0FF0 fails.
        const uint32_t Limit = Bits == 16 ? 0xFFFF : 0xFFFFFFFF;
        if ((R | G | B) == 0 || (R | G | B) > Limit || !ContiguousMask(R) || !ContiguousMask(G) ||
            !ContiguousMask(B) || (R & G) || (R & B) || (G & B))
            return TFault::Masks;
        F.Masks[0] = R, F.Masks[1] = G, F.Masks[2] = B;
    } else if (Bits == 16) {
        // Palette and 24-bit pictures keep zero masks, which ExpandRow never reads for those
        // depths.
        F.Masks[0] = 0x7C00, F.Masks[1] = 0x03E0, F.Masks[2] = 0x001F;
    } else if (Bits == 32) {
        F.Masks[0] = 0xFF0000, F.Masks[1] = 0xFF00, F.Masks[2] = 0xFF;
    }

    F.EntrySize = H.Core ? 3 : 4;
    if (Bits <= 8) {
        // The table holds the colors the header names (all 2^bits for 0); entries past 2^bits
        // take up room but no index reaches them.
        const uint32_t Full = 1u << Bits;
        // For example, 8 bits with ClrUsed 0 spans 256 entries, and ClrUsed 300 fails. At 4 bits,
        // ClrUsed 20 spans 20 entries, of which 16 are usable.
        F.TableSpan = H.ClrUsed ? H.ClrUsed : Full;
        if (F.TableSpan > 256) return TFault::TableCount;
        F.TableColors = std::min(F.TableSpan, Full);
    } else {
        // Deeper pictures may carry a table for palette displays; it is skipped.
        if (H.ClrUsed > 65536) return TFault::TableCount;
        F.TableSpan = H.ClrUsed;
    }
    // For example, width 3 at 24 bits is 72 bits, which rounds up to 96 bits, giving a 12-byte
    // stride.
    F.Stride = RowBytes(F.Width, Bits);
    return TFault::None;
}

// Entries are stored blue, green, red; stepping by EntrySize skips the fourth byte of 4-byte
// entries. P must hold Count * EntrySize bytes.
std::vector<uint32_t> ReadColorTable(const uint8_t* P, size_t Count, int EntrySize) {
    std::vector<uint32_t> Table(Count);
    for (size_t i = 0; i < Count; ++i, P += EntrySize)
        Table[i] = (uint32_t{P[2]} << 16) | (uint32_t{P[1]} << 8) | P[0];
    return Table;
}

namespace {

// Each mask's field is scaled by ExpandMasked and placed in its byte of 0x00RRGGBB; the top byte
// stays 0.
inline uint32_t Expand(uint32_t V, const uint32_t* Masks) {
    return (ExpandMasked(V, Masks[0]) << 16) | (ExpandMasked(V, Masks[1]) << 8) |
           ExpandMasked(V, Masks[2]);
}

// Indices of Bits each through the table: an index past it shows black, as the system shows
// a color the table has no entry for.
template <int Bits>
void ExpandIndices(const uint8_t* Src, int32_t Width, std::span<const uint32_t> Table,
                   uint32_t* Out) {
    constexpr int PerByte = 8 / Bits;
    constexpr unsigned Mask = (1u << Bits) - 1;
    for (int32_t x = 0; x < Width; ++x) {
        // The leftmost pixel sits in the high bits. For example, at 4 bits, x = 3 gives a shift of
        // 0, which is the low nibble of Src[1].
        const int Shift = Bits * (PerByte - 1 - x % PerByte);
        const unsigned Index = (Src[x / PerByte] >> Shift) & Mask;
        Out[x] = Index < Table.size() ? Table[Index] : 0;
    }
}

} // namespace

// Only depths CheckFormat admits are handled; any other BitCount leaves Out untouched.
void ExpandRow(const TFormat& F, std::span<const uint32_t> Table, const uint8_t* Src,
               uint32_t* Out) {
    const int32_t W = F.Width;
    switch (F.BitCount) {
    case 1:
        ExpandIndices<1>(Src, W, Table, Out);
        break;
    case 4:
        ExpandIndices<4>(Src, W, Table, Out);
        break;
    case 8:
        ExpandIndices<8>(Src, W, Table, Out);
        break;
    case 16:
        for (int32_t x = 0; x < W; ++x) Out[x] = Expand(ReadLE16(Src + 2 * x), F.Masks);
        break;
    case 24:
        for (int32_t x = 0; x < W; ++x, Src += 3)
            Out[x] = (uint32_t{Src[2]} << 16) | (uint32_t{Src[1]} << 8) | Src[0];
        break;
    case 32:
        if (F.BitFields())
            for (int32_t x = 0; x < W; ++x) Out[x] = Expand(ReadLE32(Src + 4 * x), F.Masks);
        else
            for (int32_t x = 0; x < W; ++x) Out[x] = ReadLE32(Src + 4 * x);
        break;
    }
}

TRLEFault DecodeRLE(const uint8_t* D, size_t N, const TFormat& F, uint8_t* Top, size_t Stride) {
    const int32_t W = F.Width, H = F.Height;
    const bool Four = F.Compression == BI_RLE4;
    // RLE rows run bottom-up, so Put maps y to row H - 1 - y below Top.
    int32_t x = 0, y = 0; // y: rows from the bottom
    size_t p = 0;
    auto Put = [&](int32_t X, uint8_t V) {
        uint8_t* Row = Top + Stride * static_cast<size_t>(H - 1 - y);
        // Only the addressed nibble changes, so the neighbouring pixel in the same byte is kept.
        if (Four) {
            if (X & 1)
                Row[X >> 1] = static_cast<uint8_t>((Row[X >> 1] & 0xF0) | (V & 0x0F));
            else
                Row[X >> 1] = static_cast<uint8_t>((Row[X >> 1] & 0x0F) | (V << 4));
        } else {
            Row[X] = V;
        }
    };
    auto OffPicture = [&](int32_t Count) {
        return TRLEFault{TRLEFault::OffPicture, Count, x, H - 1 - y};
    };
    // Writes Count pixels from x on; a 4-bit run may reach one nibble past an odd width, since
    // its pixels come in pairs.
    auto RunFits = [&](int32_t Count) {
        if (y >= H) return false;
        // For example, at width 5 with 4 bits, a 6-pixel run from x = 0 fits; its sixth pixel is
        // dropped by the x >= W skip below.
        const int32_t Slack = Four && (W & 1) ? 1 : 0;
        return static_cast<int64_t>(x) + Count <= static_cast<int64_t>(W) + Slack;
    };
    while (true) {
        // Every code is a byte pair, so a lone trailing byte counts as the end of the data.
        if (p + 2 > N) {
            // Data that stops after the last row is accepted without its end marker.
            if (y >= H) return {};
            return TRLEFault{TRLEFault::EndsEarly, 0, 0, H - 1 - y};
        }
        const uint8_t Count = D[p], Value = D[p + 1];
        p += 2;
        if (Count > 0) {
            if (!RunFits(Count)) return OffPicture(Count);
            for (int i = 0; i < Count; ++i, ++x) {
                if (x >= W) continue;
                // An RLE4 run alternates the high and low nibble of Value: Count 5 with 0xAB gives
                // A B A B A.
                Put(x,
                    Four ? static_cast<uint8_t>((i & 1) ? (Value & 0x0F) : (Value >> 4)) : Value);
            }
            continue;
        }
        switch (Value) {
        case 0: // end of line
            x = 0;
            // An end of line can move y to H; any later run then fails RunFits as OffPicture.
            ++y;
            break;
        case 1: // end of bitmap
            return {};
        case 2: { // delta
            if (p + 2 > N) return TRLEFault{TRLEFault::EndsInDelta};
            x += D[p];
            y += D[p + 1];
            p += 2;
            // A delta may stop at x = W, or at column 0 of row H, which is just past the last row;
            // data ending there is accepted.
            if (x > W || y > H || (y == H && x > 0)) return OffPicture(0);
            break;
        }
        default: { // absolute run of Value pixels, padded to a 16-bit boundary
            const int32_t Pixels = Value;
            const size_t Bytes =
                Four ? (static_cast<size_t>(Pixels) + 1) / 2 : static_cast<size_t>(Pixels);
            // For example, 3 RLE4 pixels take 2 bytes, already even. 3 RLE8 pixels take 3 bytes,
            // padded to 4.
            const size_t Padded = (Bytes + 1) & ~size_t{1};
            // Only the unpadded bytes must exist; the min below lets a missing final pad byte
            // pass.
            if (p + Bytes > N) return TRLEFault{TRLEFault::EndsInAbsolute};
            if (!RunFits(Pixels)) return OffPicture(Pixels);
            for (int32_t i = 0; i < Pixels; ++i, ++x) {
                if (x >= W) continue;
                const uint8_t B = D[p + static_cast<size_t>(Four ? i / 2 : i)];
                Put(x, Four ? static_cast<uint8_t>((i & 1) ? (B & 0x0F) : (B >> 4)) : B);
            }
            p += std::min(Padded, N - p);
            break;
        }
        }
    }
}

} // namespace mv::dib
