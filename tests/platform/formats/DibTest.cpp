// One DIB, three readers: the BMP reader (as a file and as a packed DIB), the icon reader (as a
// bitmap entry) and the metafile player (as a packed DIB record) read their pixels through the
// same DIB reader and must show the same colors.
#include "platform/core/Endian.h"
#include "platform/formats/Bmp.h"
#include "platform/formats/Icon.h"
#include "platform/formats/Picture.h"
#include "platform/metafile/MetafileDC.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mv;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int W = 7, H = 3;

struct TDibSpec {
    const char* Name;
    uint32_t HeaderSize; // 12, 40 or 124
    int Bits;
    uint32_t Compression;  // BI_RGB, BI_BITFIELDS or BI_ALPHABITFIELDS
    uint32_t Masks[3];     // bit fields: red, green, blue
    uint32_t ClrUsed;      // as the header says
    uint32_t TableEntries; // entries written (bits <= 8: the first of them are used)
    bool TopDown;
    bool IconToo; // a form icons may use (plain rows, bottom-up)
};

void PrintTo(const TDibSpec& S, std::ostream* Out) {
    *Out << S.Name;
}

// The raw value of pixel (x, y): indices run through every value the depth has, so that a
// short table leaves some without a color; other depths get a pattern that uses every bit.
uint32_t RawValue(const TDibSpec& S, int x, int y) {
    if (S.Bits <= 8) return uint32_t(x + W * y) % (1u << S.Bits);
    uint32_t V = 0x9E3779B9u * uint32_t(1 + x + W * y);
    return S.Bits == 16 ? V >> 16 : S.Bits == 24 ? V >> 8 : V;
}

// Table entry i as 0x00RRGGBB.
uint32_t TableColor(int i) {
    return (uint32_t(37 * i + 11) & 0xFF) << 16 | (uint32_t(91 * i + 3) & 0xFF) << 8 |
           (uint32_t(13 * i + 200) & 0xFF);
}

// A channel of Mask in V, scaled to 0..255 and rounded: the expansion every reader shows.
uint32_t Channel(uint32_t V, uint32_t Mask) {
    int Shift = __builtin_ctz(Mask);
    uint64_t Max = Mask >> Shift, X = (V & Mask) >> Shift;
    return uint32_t((X * 255 + Max / 2) / Max);
}

// What pixel (x, y) must show, as 0x00RRGGBB.
uint32_t Want(const TDibSpec& S, int x, int y) {
    uint32_t V = RawValue(S, x, y);
    if (S.Bits <= 8) {
        uint32_t Used = std::min(S.ClrUsed ? S.ClrUsed : 1u << S.Bits, 1u << S.Bits);
        return V < std::min(Used, S.TableEntries) ? TableColor(int(V)) : 0; // past it: black
    }
    if (S.Bits == 24) return V & 0xFFFFFF;
    uint32_t M[3] = {0x7C00, 0x3E0, 0x1F};
    if (S.Bits == 32) M[0] = 0xFF0000, M[1] = 0xFF00, M[2] = 0xFF;
    if (S.Compression != BI_RGB) M[0] = S.Masks[0], M[1] = S.Masks[1], M[2] = S.Masks[2];
    return Channel(V, M[0]) << 16 | Channel(V, M[1]) << 8 | Channel(V, M[2]);
}

void Add16(Bytes& B, uint32_t V) {
    B.resize(B.size() + 2);
    WriteLE16(&B[B.size() - 2], uint16_t(V));
}
void Add32(Bytes& B, uint32_t V) {
    B.resize(B.size() + 4);
    WriteLE32(&B[B.size() - 4], V);
}

// The packed DIB: header, masks, table, rows. StoredHeight: what the header says (icons
// double it). Also answers where the rows start.
Bytes PackedDib(const TDibSpec& S, int32_t StoredHeight, size_t* RowsAt = nullptr) {
    Bytes B;
    if (S.HeaderSize == 12) {
        Add32(B, 12), Add16(B, W), Add16(B, uint32_t(StoredHeight)), Add16(B, 1), Add16(B, S.Bits);
    } else {
        Add32(B, S.HeaderSize), Add32(B, W),
            Add32(B, uint32_t(S.TopDown ? -StoredHeight : StoredHeight));
        Add16(B, 1), Add16(B, S.Bits), Add32(B, S.Compression), Add32(B, 0), Add32(B, 0),
            Add32(B, 0), Add32(B, S.ClrUsed), Add32(B, 0);
        if (S.Compression != BI_RGB)
            for (uint32_t M : S.Masks) Add32(B, M);
        if (S.Compression == BI_ALPHABITFIELDS || S.HeaderSize > 52) Add32(B, 0);
        B.resize(S.HeaderSize + (S.HeaderSize == 40 && S.Compression != BI_RGB
                                     ? (S.Compression == BI_ALPHABITFIELDS ? 16 : 12)
                                     : 0),
                 0);
    }
    for (uint32_t i = 0; i < S.TableEntries; ++i) {
        uint32_t C = TableColor(int(i));
        B.push_back(uint8_t(C)), B.push_back(uint8_t(C >> 8)), B.push_back(uint8_t(C >> 16));
        if (S.HeaderSize != 12) B.push_back(0);
    }
    if (RowsAt) *RowsAt = B.size();
    size_t Stride = ((W * S.Bits + 31) / 32) * 4;
    for (int r = 0; r < H; ++r) {
        int y = S.TopDown ? r : H - 1 - r;
        Bytes Row(Stride, 0);
        for (int x = 0; x < W; ++x) {
            uint32_t V = RawValue(S, x, y);
            if (S.Bits < 8)
                Row[x * S.Bits / 8] |= uint8_t(V << (8 - S.Bits - (x * S.Bits) % 8));
            else
                for (int k = 0; k < S.Bits / 8; ++k)
                    Row[x * S.Bits / 8 + k] = uint8_t(V >> (8 * k));
        }
        B.insert(B.end(), Row.begin(), Row.end());
    }
    return B;
}

uint32_t FromColorRef(COLORREF C) {
    return uint32_t(GetRValue(C)) << 16 | uint32_t(GetGValue(C)) << 8 | GetBValue(C);
}

const TDibSpec Specs[] = {
    {"core1", 12, 1, BI_RGB, {}, 0, 2, false, true},
    {"core8", 12, 8, BI_RGB, {}, 0, 256, false, true},
    {"core24", 12, 24, BI_RGB, {}, 0, 0, false, true},
    {"info1", 40, 1, BI_RGB, {}, 0, 2, false, true},
    {"info4short", 40, 4, BI_RGB, {}, 9, 9, false, true},
    {"info8short", 40, 8, BI_RGB, {}, 12, 12, false, true},
    {"info8topdown", 40, 8, BI_RGB, {}, 0, 256, true, false},
    // More entries than the depth indexes: the table takes them up, the pixels use two.
    {"info1long", 40, 1, BI_RGB, {}, 5, 5, false, true},
    {"info16", 40, 16, BI_RGB, {}, 0, 0, false, true},
    {"info16_565", 40, 16, BI_BITFIELDS, {0xF800, 0x7E0, 0x1F}, 0, 0, false, false},
    {"info16_444", 40, 16, BI_BITFIELDS, {0xF00, 0xF0, 0xF}, 0, 0, true, false},
    {"info24", 40, 24, BI_RGB, {}, 0, 0, false, true},
    // A table kept for palette displays before the rows of a deeper picture is skipped.
    {"info24table", 40, 24, BI_RGB, {}, 3, 3, false, true},
    {"info32", 40, 32, BI_RGB, {}, 0, 0, false, true},
    {"info32_101010", 40, 32, BI_BITFIELDS, {0x3FF00000, 0xFFC00, 0x3FF}, 0, 0, false, false},
    {"info32_alpha", 40, 32, BI_ALPHABITFIELDS, {0xFF, 0xFF00, 0xFF0000}, 0, 0, false, false},
    {"v5_16_555", 124, 16, BI_BITFIELDS, {0x7C00, 0x3E0, 0x1F}, 0, 0, true, false},
    {"v5_32bgr", 124, 32, BI_BITFIELDS, {0xFF, 0xFF00, 0xFF0000}, 0, 0, false, false},
};

class DibReaders : public testing::TestWithParam<TDibSpec> {};

TEST_P(DibReaders, ShowTheSameColors) {
    const TDibSpec& S = GetParam();
    size_t RowsAt = 0;
    const Bytes Dib = PackedDib(S, H, &RowsAt);

    // The BMP reader: a file whose header points at the rows, and the packed DIB alone.
    Bytes File = {'B', 'M'};
    Add32(File, uint32_t(14 + Dib.size())), Add32(File, 0), Add32(File, uint32_t(14 + RowsAt));
    File.insert(File.end(), Dib.begin(), Dib.end());
    TMemoryStream Stream;
    Stream.WriteBuffer(File.data(), int64_t(File.size()));
    Stream.SetPosition(0);
    TBitmap Bmp;
    Bmp.LoadFromStream(Stream);
    ASSERT_EQ(Bmp.Width(), W);
    ASSERT_EQ(Bmp.Height(), H);
    HBITMAP Packed = ReadDIB(Dib.data(), Dib.size());

    // The metafile player's reader of packed DIB records.
    auto Played = metafile::DecodePackedDib(Dib.data(), Dib.size(), 0);
    ASSERT_TRUE(Played.has_value());
    ASSERT_EQ(Played->Image.Width, W);
    ASSERT_EQ(Played->Image.Height, H);
    EXPECT_EQ(Played->BottomUp, !S.TopDown);

    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const uint32_t C = Want(S, x, y);
            ASSERT_EQ(FromColorRef(Bmp.Canvas().Pixels(x, y)), C);
            ASSERT_EQ(FromColorRef(Packed->PixelColor(x, y)), C);
            ASSERT_EQ(Played->Image.At(x, y), C);
        }

    if (!S.IconToo) return;
    // The icon reader: the same DIB as a bitmap entry (height doubled, a clear AND mask after
    // the rows).
    Bytes Entry = PackedDib(S, 2 * H);
    Entry.resize(Entry.size() + size_t(H) * 4, 0);
    Bytes Icon;
    Add16(Icon, 0), Add16(Icon, 1), Add16(Icon, 1);
    Icon.push_back(W), Icon.push_back(H), Icon.push_back(0), Icon.push_back(0);
    Add16(Icon, 1), Add16(Icon, uint32_t(S.Bits)), Add32(Icon, uint32_t(Entry.size())),
        Add32(Icon, 22);
    Icon.insert(Icon.end(), Entry.begin(), Entry.end());
    TIconBitmapData D = DecodeIconFile(Icon.data(), Icon.size());
    ASSERT_EQ(D.Width, W);
    ASSERT_EQ(D.Height, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t* P = &D.Pixels[size_t(y * W + x) * 4];
            ASSERT_EQ(uint32_t(P[2]) << 16 | uint32_t(P[1]) << 8 | P[0], Want(S, x, y))
                << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Forms, DibReaders, testing::ValuesIn(Specs),
                         [](const auto& I) { return std::string(I.param.Name); });

// What the BMP reader refuses, the player does not draw.
TEST(DibReaders, RefuseTheSameDamage) {
    struct TCase {
        const char* Name;
        size_t At;
        uint32_t Value;
    } Cases[] = {
        {"header size", 0, 7},
        {"zero width", 4, 0},
        {"bit count", 12, 1 | 7 << 16}, // planes, then bits per pixel
        {"compression", 16, 9},
        {"gapped mask", 40, 0xF0F0},
        {"overlapping masks", 44, 0xFC00},
        {"table count", 32, 70000},
        {"table past the data", 32, 300},
    };
    const TDibSpec S = {"info16_565", 40,   16, BI_BITFIELDS, {0xF800, 0x7E0, 0x1F}, 0, 0,
                        false,        false};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Bytes Dib = PackedDib(S, H);
        WriteLE32(&Dib[C.At], C.Value);
        EXPECT_THROW(ReadDIB(Dib.data(), Dib.size()), EInvalidGraphic);
        EXPECT_FALSE(metafile::DecodePackedDib(Dib.data(), Dib.size(), 0).has_value());
    }
}

} // namespace
