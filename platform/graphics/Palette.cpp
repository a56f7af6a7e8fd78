// Colors, logical palettes, the stock and halftone palettes, and exact nearest-color mapping.
#include "platform/graphics/Palette.h"

#include "platform/graphics/BitmapObject.h"
#include "platform/graphics/DeviceContext.h"
#include "platform/graphics/Geometry.h"

#include "platform/core/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <list>

namespace mv {

// ---------------------------------------------------------------------------
// Colors and rectangles

COLORREF GetSysColor(int Index) {
    // A fixed light scheme.
    switch (Index) {
    case COLOR_WINDOW:
        return 0xFFFFFF;
    case COLOR_WINDOWTEXT:
        return 0x000000;
    case COLOR_BTNFACE:
        return 0xF0F0F0;
    case 0:
        return 0xC8C8C8; // scroll bar
    case 1:
        return 0x000000; // desktop
    case 2:
        return 0xD1B499; // active caption
    case 3:
        return 0xDBCDBF; // inactive caption
    case 4:
        return 0xF0F0F0; // menu
    case 6:
        return 0x646464; // window frame
    case 7:
        return 0x000000; // menu text
    case 9:
        return 0x000000; // caption text
    case 13:
        return 0xFF9933; // highlight
    case 14:
        return 0xFFFFFF; // highlight text
    case 16:
        return 0xA0A0A0; // button shadow
    case 17:
        return 0x6D6D6D; // gray text
    case 18:
        return 0x000000; // button text
    case 20:
        return 0xFFFFFF; // button highlight
    // Any index not listed above answers black.
    default:
        return 0x000000;
    }
}

TColor ColorToRGB(TColor Color) {
    // A negative TColor names a system color by its low byte. For example, 0x8000000D as a signed
    // 32-bit value is negative, its low byte is 13, and it answers GetSysColor(13), 0xFF9933.
    if (Color < 0) return static_cast<TColor>(GetSysColor(Color & 0xFF));
    return Color;
}

bool IntersectRect(TRect& R, const TRect& A, const TRect& B) {
    // Right and Bottom are exclusive. A=(0,0,10,10) with B=(5,5,20,20) gives (5,5,10,10).
    // A=(0,0,10,10) with B=(10,0,20,10) gives Left 10 and Right 10, which is empty, so R becomes
    // all zeros and the answer is false.
    R.Left = std::max(A.Left, B.Left);
    R.Top = std::max(A.Top, B.Top);
    R.Right = std::min(A.Right, B.Right);
    R.Bottom = std::min(A.Bottom, B.Bottom);
    if (R.IsEmpty()) {
        R = TRect{};
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// GDI objects

bool DeleteObject(HGDIOBJ Object) {
    if (!Object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Only a null handle fails here. The reference itself goes when the caller's shared_ptr is
    // released, which the template overload does by resetting it.
    return true;
}

uint32_t GetObjectType(const HGDIOBJ& Object) {
    if (!Object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // A released or deleted device context is no object any more.
    if (auto DC = HandleCast<TDeviceContext>(Object); DC && !DC->Valid) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return Object->ObjectType();
}

int GetObject(const HGDIOBJ& Object, int Size, void* Buffer) {
    if (!Object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (auto Pal = HandleCast<TPaletteObject>(Object)) {
        if (!Buffer) return 2;
        if (Size < 2) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // CreatePalette refuses more than 65535 entries, so the count always fits the 16 bits
        // written here.
        uint16_t Count = static_cast<uint16_t>(Pal->Entries().size());
        std::memcpy(Buffer, &Count, 2);
        return 2;
    }
    if (auto Bmp = HandleCast<TBitmapObject>(Object)) {
        int Need = static_cast<int>(sizeof(BITMAP));
        if (!Buffer) return Need;
        if (Size < Need) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        BITMAP B;
        // bmType stays 0 and bmPlanes is always 1. bmBits is filled only for a DIB, and a DDB
        // reports null.
        B.bmWidth = Bmp->Width;
        B.bmHeight = Bmp->Height;
        B.bmWidthBytes = Bmp->Stride;
        B.bmPlanes = 1;
        B.bmBitsPixel = static_cast<uint16_t>(Bmp->BitCount);
        B.bmBits = Bmp->DIB ? Bmp->Bits() : nullptr;
        std::memcpy(Buffer, &B, sizeof B);
        return Need;
    }
    // Any other object, a device context for one, has no information to give.
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

// ---------------------------------------------------------------------------
// Palettes

HPALETTE CreatePalette(const TPaletteEntry* Entries, int Count) {
    // The 65535 limit keeps the entry count within the 16 bits GetObject reports.
    if (!Entries || Count <= 0 || Count > 65535) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return std::make_shared<TPaletteObject>(std::vector<TPaletteEntry>(Entries, Entries + Count));
}

HPALETTE CreatePalette(const TLogPalette& LogPalette) {
    // The version must be 0x300, and the vector must hold at least palNumEntries entries. Any
    // entries beyond that count are ignored.
    if (LogPalette.palVersion != 0x300 || LogPalette.palNumEntries == 0 ||
        LogPalette.palPalEntry.size() < LogPalette.palNumEntries) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreatePalette(LogPalette.palPalEntry.data(), LogPalette.palNumEntries);
}

uint32_t GetPaletteEntries(const HPALETTE& Palette, uint32_t StartIndex, uint32_t Count,
                           TPaletteEntry* Entries) {
    if (!Palette) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const auto& E = Palette->Entries();
    // A null Entries answers the palette size. Otherwise the copy is clipped to the end: with 20
    // entries, StartIndex 15 and Count 10, 5 are copied.
    if (!Entries) return static_cast<uint32_t>(E.size());
    if (StartIndex >= E.size()) return 0;
    uint32_t N = std::min<uint32_t>(Count, static_cast<uint32_t>(E.size()) - StartIndex);
    std::copy_n(E.begin() + StartIndex, N, Entries);
    return N;
}

uint32_t GetNearestPaletteIndex(const HPALETTE& Palette, COLORREF Color) {
    if (!Palette || Palette->Entries().empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return CLR_INVALID;
    }
    const auto& E = Palette->Entries();
    uint32_t Best = 0;
    int32_t BestD = INT32_MAX;
    int R = GetRValue(Color), G = GetGValue(Color), B = GetBValue(Color);
    // A plain linear search over squared RGB distance. The strict comparison keeps the lowest
    // index when distances tie.
    for (size_t i = 0; i < E.size(); ++i) {
        int dr = R - E[i].peRed, dg = G - E[i].peGreen, db = B - E[i].peBlue;
        int32_t D = dr * dr + dg * dg + db * db;
        if (D < BestD) {
            BestD = D;
            Best = static_cast<uint32_t>(i);
        }
    }
    return Best;
}

HPALETTE CopyPalette(const HPALETTE& Palette) {
    if (!Palette) return nullptr;
    // The entries are put into a new object, so the copy's handle never equals the original's.
    return std::make_shared<TPaletteObject>(Palette->Entries());
}

namespace {

// The 20 static colors of the system palette: the first ten and the last ten.
const TPaletteEntry StaticColors[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},
    {0, 0, 128, 0},     {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0},
    {192, 220, 192, 0}, {166, 202, 240, 0}, {255, 251, 240, 0}, {160, 160, 164, 0},
    {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},     {255, 255, 0, 0},
    {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

std::vector<TPaletteEntry> HalftoneEntries() {
    std::vector<TPaletteEntry> E;
    E.reserve(256);
    // The result has 256 entries: 10 static colors (indices 0-9), a 6x6x6 cube (10-225), 20 grays
    // (226-245) and the last 10 static colors (246-255).
    for (int i = 0; i < 10; ++i) E.push_back(StaticColors[i]);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                E.push_back({static_cast<uint8_t>(51 * r), static_cast<uint8_t>(51 * g),
                             static_cast<uint8_t>(51 * b), 0});
    for (int k = 1; k <= 20; ++k) {
        // Gray levels are 255k/21 rounded. For example, k=1 gives 275/21 = 13 and k=20 gives
        // 5110/21 = 243, so black and white come only from the static colors.
        uint8_t v = static_cast<uint8_t>((255 * k + 10) / 21);
        E.push_back({v, v, v, 0});
    }
    for (int i = 10; i < 20; ++i) E.push_back(StaticColors[i]);
    return E;
}

} // namespace

// The device context is not consulted; every call builds a new palette with the same 256 entries.
HPALETTE CreateHalftonePalette(const HDC&) {
    return std::make_shared<TPaletteObject>(HalftoneEntries());
}

HPALETTE DefaultPalette() {
    // The stock palette is built once, so every call answers the same handle and handles compare
    // equal.
    static const HPALETTE Stock = std::make_shared<TPaletteObject>(
        std::vector<TPaletteEntry>(StaticColors, StaticColors + 20));
    return Stock;
}

HPALETTE SystemPalette16() {
    static const HPALETTE Palette16 = [] {
        // The 16-color palette takes the first 8 and the last 8 static colors, skipping indices
        // 8-11.
        std::vector<TPaletteEntry> E(StaticColors, StaticColors + 8);
        E.insert(E.end(), StaticColors + 12, StaticColors + 20);
        return std::make_shared<TPaletteObject>(std::move(E));
    }();
    return Palette16;
}

HGDIOBJ GetStockObject(int Index) {
    // DEFAULT_PALETTE is the only stock object supported.
    if (Index == DEFAULT_PALETTE) return DefaultPalette();
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

std::vector<RGBQUAD> PaletteToColorTable(const HPALETTE& Palette) {
    std::vector<RGBQUAD> T;
    if (!Palette) return T;
    T.reserve(Palette->Entries().size());
    // RGBQUAD stores blue, green, red in that order. Palette flags are not carried; the reserved
    // byte is 0.
    for (const auto& E : Palette->Entries()) T.push_back({E.peBlue, E.peGreen, E.peRed, 0});
    return T;
}

HPALETTE ColorTableToPalette(const RGBQUAD* Table, int Count) {
    if (!Table || Count <= 0) return nullptr;
    std::vector<TPaletteEntry> E;
    E.reserve(static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i)
        E.push_back({Table[i].rgbRed, Table[i].rgbGreen, Table[i].rgbBlue, 0});
    return std::make_shared<TPaletteObject>(std::move(E));
}

// ---------------------------------------------------------------------------
// Nearest-color mapping

namespace {
constexpr int CellBits = 5;                // 32 cells per channel, each 8 values wide
constexpr int CellWidth = 256 >> CellBits; // 32
// 2^15 = 32768 cells, one for each combination of the top 5 bits of red, green and blue.
constexpr uint32_t CellCount = 1u << (3 * CellBits);

int32_t Dist2(int R, int G, int B, const RGBQUAD& Q) {
    int dr = R - Q.rgbRed, dg = G - Q.rgbGreen, db = B - Q.rgbBlue;
    // The largest value, 3 * 255^2 = 195075, fits easily in int32_t.
    return dr * dr + dg * dg + db * db;
}

// Squared distance from v to the interval [Lo, Hi] along one axis, and to its far end.
inline int32_t NearAxis(int v, int Lo, int Hi) {
    // For the range [96,103], v=90 gives 6^2 = 36 and v=100 gives 0. FarAxis for v=90 takes
    // max(6,13) = 13, which gives 169.
    int d = v < Lo ? Lo - v : v > Hi ? v - Hi : 0;
    return d * d;
}
inline int32_t FarAxis(int v, int Lo, int Hi) {
    int d = std::max(std::abs(v - Lo), std::abs(v - Hi));
    return d * d;
}
} // namespace

TColorMapper::TColorMapper(std::vector<RGBQUAD> Table)
    : FTable(std::move(Table)), FCellStart(CellCount, -1) {
    // Indices are stored and answered as bytes, so only the first 256 entries can be mapped.
    if (FTable.size() > 256) FTable.resize(256);
}

// Brute force over the whole table, with the same squared distance and lowest-index tie rule that
// Map uses on its pruned candidates.
uint8_t TColorMapper::MapSlow(uint8_t R, uint8_t G, uint8_t B) const {
    int32_t BestD = INT32_MAX;
    uint8_t Best = 0;
    for (size_t i = 0; i < FTable.size(); ++i) {
        int32_t D = Dist2(R, G, B, FTable[i]);
        if (D < BestD) {
            BestD = D;
            Best = static_cast<uint8_t>(i);
        }
    }
    return Best;
}

void TColorMapper::BuildCell(uint32_t Cell) {
    // An entry can be nearest for some color of the cell only if its smallest distance to the
    // cell is at most the smallest largest-distance of any entry to the cell.
    int R0 = static_cast<int>((Cell >> (2 * CellBits)) & ((1 << CellBits) - 1)) * CellWidth;
    int G0 = static_cast<int>((Cell >> CellBits) & ((1 << CellBits) - 1)) * CellWidth;
    int B0 = static_cast<int>(Cell & ((1 << CellBits) - 1)) * CellWidth;
    int R1 = R0 + CellWidth - 1, G1 = G0 + CellWidth - 1, B1 = B0 + CellWidth - 1;
    int32_t MinFar = INT32_MAX;
    std::vector<int32_t> Near(FTable.size());
    for (size_t i = 0; i < FTable.size(); ++i) {
        const RGBQUAD& Q = FTable[i];
        Near[i] =
            NearAxis(Q.rgbRed, R0, R1) + NearAxis(Q.rgbGreen, G0, G1) + NearAxis(Q.rgbBlue, B0, B1);
        int32_t Far =
            FarAxis(Q.rgbRed, R0, R1) + FarAxis(Q.rgbGreen, G0, G1) + FarAxis(Q.rgbBlue, B0, B1);
        // Any color in the cell is within MinFar of some entry. An entry whose Near exceeds MinFar
        // is therefore strictly farther than that entry for every color of the cell, and can be
        // neither nearest nor tied.
        MinFar = std::min(MinFar, Far);
    }
    // FCandidates is one flat byte array. Each built cell has a run there: a count byte followed
    // by table indices in ascending order. FCellStart holds the offset of the count byte.
    FCellStart[Cell] = static_cast<int32_t>(FCandidates.size());
    size_t CountAt = FCandidates.size();
    // A placeholder for the count, filled in once the candidates are known.
    FCandidates.push_back(0);
    int N = 0;
    for (size_t i = 0; i < FTable.size(); ++i)
        if (Near[i] <= MinFar) {
            FCandidates.push_back(static_cast<uint8_t>(i));
            ++N;
        }
    // 256 candidates cannot be counted in a byte; 0 then means "all of them".
    FCandidates[CountAt] = static_cast<uint8_t>(N == 256 ? 0 : N);
}

uint8_t TColorMapper::Map(uint8_t R, uint8_t G, uint8_t B) {
    // An empty table maps every color to 0 without touching the cell arrays.
    if (FTable.empty()) return 0;
    // Each channel keeps its top 5 bits. For example, R=100, G=30, B=250 give 12, 3 and 31, so the
    // cell is 12*1024 + 3*32 + 31 = 12415.
    uint32_t Cell = (uint32_t{R} >> (8 - CellBits) << (2 * CellBits)) |
                    (uint32_t{G} >> (8 - CellBits) << CellBits) | (uint32_t{B} >> (8 - CellBits));
    // Cells are built on first use, so Map changes FCellStart and FCandidates and is not const.
    if (FCellStart[Cell] < 0) BuildCell(Cell);
    const uint8_t* P = FCandidates.data() + FCellStart[Cell];
    // A count byte of 0 stands for 256 candidates, as written by BuildCell.
    int N = P[0] == 0 ? 256 : P[0];
    ++P;
    int32_t BestD = INT32_MAX;
    uint8_t Best = 0;
    // Candidates are in index order, so a strict comparison keeps the lowest index on ties.
    for (int i = 0; i < N; ++i) {
        int32_t D = Dist2(R, G, B, FTable[P[i]]);
        if (D < BestD) {
            BestD = D;
            Best = P[i];
        }
    }
    return Best;
}

TColorMapper::TShared TColorMapper::ForTable(const std::vector<RGBQUAD>& Table) {
    // A few recently used tables keep their mappers, so repeated blits into bitmaps with the
    // same table (the halftone one above all) build each cell once.
    struct TEntry {
        std::vector<RGBQUAD> Table;
        std::shared_ptr<TColorMapper> Mapper;
        // std::mutex cannot be moved, so it is held through a pointer. That lets the entry be
        // moved into the list while the lock's address stays fixed for the callers given it.
        std::unique_ptr<std::mutex> Lock;
    };
    static std::mutex CacheLock;
    static std::list<TEntry> Cache;
    constexpr size_t MaxEntries = 8;
    // One global lock guards the whole cache. Tables match only when every entry is equal.
    std::lock_guard<std::mutex> Guard(CacheLock);
    for (auto It = Cache.begin(); It != Cache.end(); ++It)
        if (It->Table == Table) {
            // splice moves the list node itself, so the mapper and lock handed out earlier keep
            // their addresses.
            Cache.splice(Cache.begin(), Cache, It);
            return {Cache.front().Mapper, Cache.front().Lock.get()};
        }
    if (Cache.size() >= MaxEntries) {
        // A mapper in use elsewhere keeps itself alive; its lock must live as long, so the
        // entry is only dropped when nobody else holds the mapper.
        for (auto It = std::prev(Cache.end());; --It) {
            // A use count of 1 means only the cache holds the mapper.
            if (It->Mapper.use_count() == 1) {
                Cache.erase(It);
                break;
            }
            if (It == Cache.begin()) break;
        }
    }
    // The new entry goes to the front as the most recently used, with a mapper that has no cells
    // built yet.
    Cache.push_front(
        {Table, std::make_shared<TColorMapper>(Table), std::make_unique<std::mutex>()});
    return {Cache.front().Mapper, Cache.front().Lock.get()};
}

} // namespace mv
