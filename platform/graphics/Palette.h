// Logical palettes, DIB color-table entries, the stock and halftone palettes, and exact
// nearest-color mapping into a color table.
#pragma once

#include "platform/graphics/Color.h"
#include "platform/graphics/Handle.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace mv {

struct TPaletteEntry {
    uint8_t peRed = 0;
    uint8_t peGreen = 0;
    uint8_t peBlue = 0;
    uint8_t peFlags = 0;
    bool operator==(const TPaletteEntry&) const = default;
};
constexpr uint8_t PC_RESERVED = 1;
constexpr uint8_t PC_EXPLICIT = 2;
constexpr uint8_t PC_NOCOLLAPSE = 4;

// A logical palette: version 0x300, the entry count and the entries (palPalEntry holds at
// least palNumEntries entries).
struct TLogPalette {
    uint16_t palVersion = 0x300;
    uint16_t palNumEntries = 0;
    std::vector<TPaletteEntry> palPalEntry;
};

// A DIB color-table entry: blue, green, red, 0.
struct RGBQUAD {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
    bool operator==(const RGBQUAD&) const = default;
};

class TPaletteObject : public TGDIObject {
public:
    explicit TPaletteObject(std::vector<TPaletteEntry> Entries) : FEntries(std::move(Entries)) {}
    uint32_t ObjectType() const override { return OBJ_PAL; }
    const std::vector<TPaletteEntry>& Entries() const { return FEntries; }

private:
    std::vector<TPaletteEntry> FEntries;
};

// A new palette with the logical palette's entries; null (last error set) when the version
// is not 0x300, the count is 0 or the entries are missing.
HPALETTE CreatePalette(const TLogPalette& LogPalette);
HPALETTE CreatePalette(const TPaletteEntry* Entries, int Count);
// Copies up to Count entries from StartIndex into Entries; answers how many were copied.
// With Entries null it answers the palette's entry count. 0 (last error set) for no palette.
uint32_t GetPaletteEntries(const HPALETTE& Palette, uint32_t StartIndex, uint32_t Count,
                           TPaletteEntry* Entries);
// The index of the entry nearest to Color (least squared RGB distance, lowest index on ties);
// 0xFFFFFFFF (CLR_INVALID) for no palette or an empty one.
constexpr uint32_t CLR_INVALID = 0xFFFFFFFF;
uint32_t GetNearestPaletteIndex(const HPALETTE& Palette, COLORREF Color);
// A new palette with the same entries, or null for null.
HPALETTE CopyPalette(const HPALETTE& Palette);
// Our halftone palette (256 entries, a new object each call): entries 0-9 the first ten
// static colors, 10-225 the 6x6x6 cube (10 + r*36 + g*6 + b = (51r, 51g, 51b)), 226-245
// the grays (255k + 10) div 21 for k = 1..20, 246-255 the last ten static colors.
HPALETTE CreateHalftonePalette(const HDC& DC);

// Stock objects: the same object every time; deleting a handle to one does not destroy it.
constexpr int DEFAULT_PALETTE = 15;
// The 20 static system colors (see Palette.cpp for the list), or null for other indices.
HGDIOBJ GetStockObject(int Index);
HPALETTE DefaultPalette();
// The 16 colors of the classic display (the first eight and the last eight static colors),
// made once at start-up.
HPALETTE SystemPalette16();

// The entries of the palette as a color table (blue, green, red, 0).
std::vector<RGBQUAD> PaletteToColorTable(const HPALETTE& Palette);
// A palette from a color table (flags 0).
HPALETTE ColorTableToPalette(const RGBQUAD* Table, int Count);

// ---------------------------------------------------------------------------
// Exact nearest-color mapping into a color table.
//
// The answer is the entry at the least squared RGB distance, the lowest index on ties. The
// mapper caches, per cell of 8 x 8 x 8 colors, the entries that can be nearest to some color of
// the cell (computed on first use), and searches only those.
class TColorMapper {
public:
    explicit TColorMapper(std::vector<RGBQUAD> Table);
    int Count() const { return static_cast<int>(FTable.size()); }
    const std::vector<RGBQUAD>& Table() const { return FTable; }
    // Not thread-safe: each thread uses its own mapper, or a shared one under a lock.
    uint8_t Map(uint8_t R, uint8_t G, uint8_t B);
    // The plain search over all entries (what Map must always agree with).
    uint8_t MapSlow(uint8_t R, uint8_t G, uint8_t B) const;

    // A mapper for the table, shared through a small cache of recently used tables, with the
    // lock that serialises its use.
    struct TShared {
        std::shared_ptr<TColorMapper> Mapper;
        std::mutex* Lock;
    };
    static TShared ForTable(const std::vector<RGBQUAD>& Table);

private:
    void BuildCell(uint32_t Cell);
    std::vector<RGBQUAD> FTable;
    std::vector<int32_t> FCellStart;  // per cell: offset into FCandidates, -1 = not built
    std::vector<uint8_t> FCandidates; // per built cell: count, then the entry indices
};

} // namespace mv
