// Windows metafiles, placeable or plain.
//
// Placeable header (22 bytes):
//   0 key 0x9AC6CDD7  4 handle (0)  6 bounding box (l, t, r, b; 16-bit logical units)
//   14 units per inch  16 reserved  20 checksum (xor of the ten words before; not checked)
// Metafile header (18 bytes): 0 type (1 memory, 2 disk)  2 header size in words (9)
//   4 version  6 file size in words  10 object count  12 largest record in words  16 (0)
// Every record: 0 size in 16-bit words (at least 3)  4 function  6 parameters (16-bit words,
// most of them in reverse order of the call's arguments).
#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/metafile/MetafileDC.h"
#include "platform/metafile/TextRender.h"

namespace mv::metafile {

namespace {

// The first 32-bit value of a placeable header; when it is absent the plain 18-byte header starts
// at offset 0.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;

enum : uint16_t {
    META_EOF = 0x0000,
    META_SAVEDC = 0x001E,
    META_REALIZEPALETTE = 0x0035,
    META_SETPALENTRIES = 0x0037,
    META_CREATEPALETTE = 0x00F7,
    META_SETBKMODE = 0x0102,
    META_SETMAPMODE = 0x0103,
    META_SETROP2 = 0x0104,
    META_SETPOLYFILLMODE = 0x0106,
    META_SETSTRETCHBLTMODE = 0x0107,
    META_RESTOREDC = 0x0127,
    META_SELECTCLIPREGION = 0x012C,
    META_SELECTOBJECT = 0x012D,
    META_SETTEXTALIGN = 0x012E,
    META_DIBCREATEPATTERNBRUSH = 0x0142,
    META_DELETEOBJECT = 0x01F0,
    META_CREATEPATTERNBRUSH = 0x01F9,
    META_SETBKCOLOR = 0x0201,
    META_SETTEXTCOLOR = 0x0209,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_SETVIEWPORTORG = 0x020D,
    META_SETVIEWPORTEXT = 0x020E,
    META_OFFSETWINDOWORG = 0x020F,
    META_OFFSETVIEWPORTORG = 0x0211,
    META_LINETO = 0x0213,
    META_MOVETO = 0x0214,
    META_SELECTPALETTE = 0x0234,
    META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEFONTINDIRECT = 0x02FB,
    META_CREATEBRUSHINDIRECT = 0x02FC,
    META_POLYGON = 0x0324,
    META_POLYLINE = 0x0325,
    META_SCALEWINDOWEXT = 0x0410,
    META_SCALEVIEWPORTEXT = 0x0412,
    META_EXCLUDECLIPRECT = 0x0415,
    META_INTERSECTCLIPRECT = 0x0416,
    META_ELLIPSE = 0x0418,
    META_RECTANGLE = 0x041B,
    META_SETPIXEL = 0x041F,
    META_OFFSETCLIPRGN = 0x0220,
    META_TEXTOUT = 0x0521,
    META_POLYPOLYGON = 0x0538,
    META_ROUNDRECT = 0x061C,
    META_PATBLT = 0x061D,
    META_CREATEREGION = 0x06FF,
    META_ARC = 0x0817,
    META_PIE = 0x081A,
    META_CHORD = 0x0830,
    META_DIBBITBLT = 0x0940,
    META_EXTTEXTOUT = 0x0A32,
    META_DIBSTRETCHBLT = 0x0B41,
    META_STRETCHDIB = 0x0F43
};

// Functions that create an object in the table (each takes the lowest free slot).
bool CreatesObject(uint16_t F) {
    // Keep this list in step with Create: each function listed takes an object-table slot, even
    // when Create draws nothing from it, so the indices used by later select and delete records
    // stay aligned.
    return F == META_CREATEPENINDIRECT || F == META_CREATEBRUSHINDIRECT ||
           F == META_CREATEFONTINDIRECT || F == META_CREATEPALETTE ||
           F == META_CREATEPATTERNBRUSH || F == META_DIBCREATEPATTERNBRUSH ||
           F == META_CREATEREGION;
}

// Plays the records of one Windows metafile into a TPlayerDC. Play points P and N at the current
// record's parameters before each call to Record, and every parameter reader works relative to
// them.
class TWmfPlayer {
public:
    // The object table starts with as many empty slots as the header declares.
    TWmfPlayer(TPlayerDC& DC, const uint8_t* Data, const TMetafileInfo& Info)
        : DC(DC), Data(Data), Info(Info), Objects(Info.Handles) {}

    // Walks the records from the first one after the headers. It stops at the end record, at a
    // size that does not fit, after kMaxPlayedRecords records, or once the drawing context reports
    // that its work budget is spent.
    void Play() {
        size_t Pos = Info.FirstRecord;
        uint32_t Count = 0;
        while (Pos + 6 <= Info.Size && Count++ < kMaxPlayedRecords && !DC.Exhausted()) {
            // Sizes are stored in 16-bit words, so a 5-word record is 10 bytes and leaves N = 4
            // bytes of parameters.
            uint64_t Size = uint64_t{ReadLE32(Data + Pos)} * 2;
            uint16_t F = ReadLE16(Data + Pos + 4);
            // Checking again here keeps every read within Info.Size even when Data and Info do not
            // come from the same load.
            if (Size < 6 || Size > Info.Size - Pos) break; // the chain was checked on load
            if (F == META_EOF) break;
            P = Data + Pos + 6;
            N = static_cast<size_t>(Size - 6);
            Record(F);
            Pos += static_cast<size_t>(Size);
        }
    }

private:
    TPlayerDC& DC;
    const uint8_t* Data;
    const TMetafileInfo& Info;
    // Index i is the handle that select and delete records name; an empty optional is a free slot.
    std::vector<std::optional<TGdiObject>> Objects;
    const uint8_t* P = nullptr; // parameters of the current record
    size_t N = 0;               // their size in bytes

    // Counts 16-bit words, so Has(5) needs N >= 10. Each reader below must be guarded by Has for
    // the words it touches.
    bool Has(size_t Words) const { return N >= Words * 2; }
    double W(size_t Index) const { return ReadLE16s(P + 2 * Index); } // signed word
    uint16_t UW(size_t Index) const { return ReadLE16(P + 2 * Index); }
    // Reads words Index and Index + 1 as one value; DW(3) therefore needs Has(5).
    uint32_t DW(size_t Index) const { return ReadLE32(P + 2 * Index); }
    static TRGB Color(uint32_t ColorRef) { return raster::ColorRefToRGB(ColorRef); }

    // Reuses the lowest free slot first. Otherwise the table grows past the declared count, up to
    // 65535 slots, and then returns nullptr, so the creating record is dropped and no slot is
    // taken.
    TGdiObject* NewObject() {
        for (auto& O : Objects)
            if (!O) return &O.emplace();
        // Tolerated: more objects than the header declared, up to the 16-bit index range.
        if (Objects.size() >= 65535) return nullptr;
        Objects.emplace_back().emplace();
        return &*Objects.back();
    }

    bool PointsAt(size_t Word, size_t Count, TPolygon& Out) const {
        // Each point is two words (x, y), which is 4 bytes. Dividing the remaining bytes instead
        // of multiplying Count avoids overflow. For example, N = 10 and Word = 1 allow at most (10
        // - 2) / 4 = 2 points.
        if (Word * 2 > N || Count > (N - Word * 2) / 4) return false;
        Out.resize(Count);
        for (size_t i = 0; i < Count; ++i) Out[i] = {W(Word + 2 * i), W(Word + 2 * i + 1)};
        return true;
    }

    // Stops at the first zero byte or after Max bytes, then decodes the bytes with the font's
    // charset and returns UTF-8.
    std::string FaceName(const uint8_t* Bytes, size_t Max, int Charset) const {
        size_t Len = 0;
        while (Len < Max && Bytes[Len]) ++Len;
        return ToUTF8(
            text::DecodeCharset(std::string(reinterpret_cast<const char*>(Bytes), Len), Charset));
    }

    void Create(uint16_t F) {
        // The slot is taken before the size checks, so a short record still occupies it with a
        // default object.
        TGdiObject* O = NewObject();
        if (!O) return;
        switch (F) {
        case META_CREATEPENINDIRECT:
            if (!Has(5)) return;
            O->Kind = TGdiObject::okPen;
            // Word 0 is the style, word 1 the width (word 2 is skipped), and words 3-4 the colour.
            // A width of 0, or of -0 after fabs, marks the pen as cosmetic.
            O->Pen.Style = UW(0);
            O->Pen.Width = std::fabs(W(1));
            O->Pen.Cosmetic = O->Pen.Width == 0;
            O->Pen.Color = Color(DW(3));
            break;
        case META_CREATEBRUSHINDIRECT:
            if (!Has(4)) return;
            O->Kind = TGdiObject::okBrush;
            O->Brush.Style = UW(0);
            O->Brush.Color = Color(DW(1));
            O->Brush.Hatch = UW(3);
            // Pattern and any other unknown styles are drawn as solid brushes in the given colour.
            if (O->Brush.Style != BS_NULL && O->Brush.Style != BS_HATCHED)
                O->Brush.Style = BS_SOLID;
            break;
        case META_DIBCREATEPATTERNBRUSH:
            if (!Has(2)) return;
            O->Kind = TGdiObject::okBrush;
            // Word 1 is the colour usage and the DIB starts at byte 4. If it does not decode, the
            // object stays a brush with its default fields.
            if (auto D = DecodePackedDib(P + 4, N - 4, UW(1))) {
                O->Brush.Style = BS_DIBPATTERNPT;
                O->Brush.Pattern = std::make_shared<raster::TImage>(std::move(D->Image));
            }
            break;
        case META_CREATEFONTINDIRECT: {
            if (!Has(9)) return;
            O->Kind = TGdiObject::okFont;
            TFont& Ft = O->Font;
            Ft.Height = static_cast<int32_t>(W(0));
            Ft.Width = static_cast<int32_t>(W(1));
            Ft.Escapement = static_cast<int32_t>(W(2));
            Ft.Orientation = static_cast<int32_t>(W(3));
            Ft.Weight = static_cast<int32_t>(W(4));
            // Bytes 10-13 carry the italic, underline, strike-out and charset flags, and bytes
            // 14-17 are not read. Has(9) guarantees 18 bytes, so N - 18 cannot underflow, and a
            // record of exactly 18 bytes gives an empty face name.
            Ft.Italic = P[10] != 0;
            Ft.Underline = P[11] != 0;
            Ft.StrikeOut = P[12] != 0;
            Ft.Charset = P[13];
            Ft.Face = FaceName(P + 18, std::min<size_t>(32, N - 18), Ft.Charset);
            break;
        }
        default:
            break; // palettes, regions, device-dependent patterns: the slot is taken
        }
    }

    void Select(size_t Index) {
        // Out-of-range indices and deleted slots are ignored, and so are objects that are neither
        // pen, brush nor font, such as palettes and regions.
        if (Index >= Objects.size() || !Objects[Index]) return;
        const TGdiObject& O = *Objects[Index];
        switch (O.Kind) {
        case TGdiObject::okPen:
            DC.SelectPen(O.Pen);
            break;
        case TGdiObject::okBrush:
            DC.SelectBrush(O.Brush);
            break;
        case TGdiObject::okFont:
            DC.SelectFont(O.Font);
            break;
        default:
            break;
        }
    }

    std::u32string Chars(const uint8_t* Bytes, size_t Count) const {
        // Uses the charset of the font selected at the time of the record, so the same bytes can
        // decode differently after a different font is selected.
        return text::DecodeCharset(std::string(reinterpret_cast<const char*>(Bytes), Count),
                                   DC.S.Font.Charset);
    }

    // Advances per character from per-byte advances (double-byte characters add theirs up).
    std::vector<double> Advances(const std::u32string& S, const uint8_t* Bytes, size_t Count,
                                 const uint8_t* Dx) const {
        std::vector<double> Out;
        // When every byte became one character, the per-byte advances are used as they are.
        if (S.size() == Count) {
            for (size_t i = 0; i < Count; ++i) Out.push_back(ReadLE16s(Dx + 2 * i));
            return Out;
        }
        // Otherwise each byte is decoded alone. If it does not give exactly one real character it
        // is taken as the lead byte of a pair, and two advances are added together. For example,
        // bytes A, lead, trail with advances 7, 5, 6 give 7 and 11. When the bytes run out first,
        // Out can be shorter than S.
        size_t u = 0;
        for (size_t k = 0; k < S.size() && u < Count; ++k) {
            std::u32string One = Chars(Bytes + u, 1);
            size_t Len = (One.size() == 1 && One[0] != 0xFFFD) ? 1 : 2;
            double A = 0;
            for (size_t j = 0; j < Len && u < Count; ++j) A += ReadLE16s(Dx + 2 * u++);
            Out.push_back(A);
        }
        return Out;
    }

    void TextOut() {
        if (!Has(1)) return;
        size_t Count = UW(0);
        // The string is padded to an even length and followed by y and then x. For example, Count
        // 5 pads to 6, so the record needs N >= 12 and y is read at byte 8.
        size_t Padded = (Count + 1) & ~size_t{1};
        if (N < 2 + Padded + 4) return;
        const uint8_t* Bytes = P + 2;
        double Y = ReadLE16s(P + 2 + Padded), X = ReadLE16s(P + 4 + Padded);
        DC.TextOut(X, Y, Chars(Bytes, Count), {}, 0, nullptr);
    }

    void ExtTextOut() {
        if (!Has(4)) return;
        double Y = W(0), X = W(1);
        size_t Count = UW(2);
        int Options = UW(3);
        size_t Off = 8;
        double Rect[4];
        // The four clip or opaque rectangle words appear only when one of these options is set,
        // and they move the string from byte 8 to byte 16.
        bool HasRect = (Options & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
        if (HasRect) {
            if (!Has(8)) return;
            for (int i = 0; i < 4; ++i) Rect[i] = W(4 + i);
            Off = 16;
        }
        if (Count > N - std::min(N, Off)) return;
        const uint8_t* Bytes = P + Off;
        std::u32string S = Chars(Bytes, Count);
        // The advances, one word per byte, follow the string padded to an even length. They are
        // used only when all Count of them fit; otherwise an empty list is passed.
        size_t DxOff = Off + ((Count + 1) & ~size_t{1});
        std::vector<double> Dx;
        if (Count > 0 && DxOff <= N && (N - DxOff) / 2 >= Count)
            Dx = Advances(S, Bytes, Count, P + DxOff);
        DC.TextOut(X, Y, S, Dx, Options, HasRect ? Rect : nullptr);
    }

    void Dib(uint16_t F) {
        // StretchDIB: rop(2 words) usage srcH srcW ySrc xSrc destH destW yDst xDst, DIB
        // DIBStretchBlt: rop srcH srcW ySrc xSrc destH destW yDst xDst, DIB
        // DIBBitBlt: rop ySrc xSrc height width yDst xDst, DIB
        size_t Words = F == META_STRETCHDIB ? 11 : F == META_DIBSTRETCHBLT ? 10 : 8;
        if (!Has(Words)) return;
        uint32_t Rop = DW(0);
        // Without a bitmap the record carries one more reserved word and is a pattern blit.
        if (N == (Words + 1) * 2 && F != META_STRETCHDIB) {
            // The reserved word moves the destination rectangle to the last four words, read from
            // last to first. For example, a bitmap-less DIBBitBlt has 9 words, B = 5, and the
            // destination is read from words 8, 7, 6 and 5.
            size_t B = Words - 4 + 1;
            DC.PatBlt(W(B + 3), W(B + 2), W(B + 1), W(B), Rop);
            return;
        }
        // Only StretchDIB carries a colour-usage word (word 2); the other two decode with usage 0.
        auto D = DecodePackedDib(P + Words * 2, N - Words * 2, F == META_STRETCHDIB ? UW(2) : 0);
        if (!D) return;
        if (F == META_STRETCHDIB) {
            DC.StretchDib(*D, W(10), W(9), W(8), W(7), static_cast<int>(W(6)),
                          static_cast<int>(W(5)), static_cast<int>(W(4)), static_cast<int>(W(3)),
                          Rop, true);
        } else if (F == META_DIBSTRETCHBLT) {
            DC.StretchDib(*D, W(9), W(8), W(7), W(6), static_cast<int>(W(5)),
                          static_cast<int>(W(4)), static_cast<int>(W(3)), static_cast<int>(W(2)),
                          Rop, false);
        } else {
            // BitBlt stores no source size, so the destination's width and height (words 5 and 4)
            // are also passed as the source size.
            DC.StretchDib(*D, W(7), W(6), W(5), W(4), static_cast<int>(W(3)),
                          static_cast<int>(W(2)), static_cast<int>(W(5)), static_cast<int>(W(4)),
                          Rop, false);
        }
    }

    void Record(uint16_t F) {
        // Creating functions are handled before the switch so that every one of them takes a slot,
        // including those the switch would otherwise skip.
        if (CreatesObject(F)) {
            Create(F);
            return;
        }
        switch (F) {
        case META_SAVEDC:
            DC.SaveDC();
            break;
        case META_RESTOREDC:
            if (Has(1)) DC.RestoreDC(static_cast<int>(W(0)));
            break;
        case META_SETBKMODE:
            // Values other than the two known modes leave the state unchanged; the poly-fill mode
            // case below follows the same rule.
            if (Has(1) && (UW(0) == TRANSPARENT || UW(0) == OPAQUE)) DC.S.BkMode = UW(0);
            break;
        case META_SETPOLYFILLMODE:
            if (Has(1) && (UW(0) == ALTERNATE || UW(0) == WINDING)) DC.S.PolyFillMode = UW(0);
            break;
        case META_SETTEXTALIGN:
            if (Has(1)) DC.S.TextAlign = UW(0);
            break;
        case META_SETBKCOLOR:
            if (Has(2)) DC.S.BkColor = Color(DW(0));
            break;
        case META_SETTEXTCOLOR:
            if (Has(2)) DC.S.TextColor = Color(DW(0));
            break;
        case META_SETWINDOWORG:
            // Parameters are stored in reverse, so W(1) is x and W(0) is y. The other coordinate
            // records in this switch read their words from last to first in the same way.
            if (Has(2)) DC.SetWindowOrg(W(1), W(0));
            break;
        case META_SETWINDOWEXT:
            if (Has(2)) DC.SetWindowExt(W(1), W(0));
            break;
        case META_OFFSETWINDOWORG:
            // The offset is added to the origin currently held in the drawing context's state, so
            // it depends on earlier origin records and on saved or restored states.
            if (Has(2)) DC.SetWindowOrg(DC.S.WinOrgX + W(1), DC.S.WinOrgY + W(0));
            break;
        case META_SCALEWINDOWEXT:
            if (Has(4)) DC.ScaleWindowExt(W(3), W(2), W(1), W(0));
            break;
        // The viewport is in the picture's own pixels (see TPlayerDC).
        case META_SETMAPMODE:
            if (Has(1)) DC.SetMapMode(UW(0));
            break;
        case META_SETVIEWPORTORG:
            if (Has(2)) DC.SetViewportOrg(W(1), W(0));
            break;
        case META_SETVIEWPORTEXT:
            if (Has(2)) DC.SetViewportExt(W(1), W(0));
            break;
        case META_OFFSETVIEWPORTORG:
            if (Has(2)) DC.SetViewportOrg(DC.S.VpOrgX + W(1), DC.S.VpOrgY + W(0));
            break;
        case META_SCALEVIEWPORTEXT:
            if (Has(4)) DC.ScaleViewportExt(W(3), W(2), W(1), W(0));
            break;
        case META_SELECTOBJECT:
            if (Has(1)) Select(UW(0));
            break;
        case META_DELETEOBJECT:
            // Emptying the slot lets the next creating record reuse this index.
            if (Has(1) && UW(0) < Objects.size()) Objects[UW(0)].reset();
            break;
        case META_MOVETO:
            if (Has(2)) DC.MoveTo(W(1), W(0));
            break;
        case META_LINETO:
            if (Has(2)) DC.LineTo(W(1), W(0));
            break;
        case META_POLYGON:
        case META_POLYLINE:
            if (Has(1)) {
                TPolygon Pts;
                // Word 0 is the point count. A list that does not fit drops the whole record.
                if (!PointsAt(1, UW(0), Pts)) return;
                if (F == META_POLYGON)
                    DC.PolyPolygon({Pts});
                else
                    DC.Polyline(Pts);
            }
            break;
        case META_POLYPOLYGON:
            if (Has(1)) {
                // Word 0 is the number of polygons, followed by one count per polygon and then all
                // points in sequence. For example, counts 3 and 4 sit at words 1-2, so the first
                // polygon starts at word 3 and the second at word 3 + 6 = 9. If any polygon does
                // not fit, nothing is drawn.
                size_t Polys = UW(0);
                if (!Has(1 + Polys)) return;
                size_t Word = 1 + Polys;
                TPolygonSet Set;
                for (size_t i = 0; i < Polys; ++i) {
                    TPolygon Pts;
                    if (!PointsAt(Word, UW(1 + i), Pts)) return;
                    Word += 2 * Pts.size();
                    Set.push_back(std::move(Pts));
                }
                DC.PolyPolygon(Set);
            }
            break;
        case META_RECTANGLE:
            if (Has(4)) DC.Rectangle(W(3), W(2), W(1), W(0));
            break;
        case META_ELLIPSE:
            if (Has(4)) DC.Ellipse(W(3), W(2), W(1), W(0));
            break;
        case META_ROUNDRECT:
            if (Has(6)) DC.RoundRect(W(5), W(4), W(3), W(2), W(1), W(0));
            break;
        case META_ARC:
        case META_PIE:
        case META_CHORD:
            if (Has(8)) {
                TPlayerDC::TArcKind K = F == META_ARC   ? TPlayerDC::akArc
                                        : F == META_PIE ? TPlayerDC::akPie
                                                        : TPlayerDC::akChord;
                DC.Arc(K, W(7), W(6), W(5), W(4), W(3), W(2), W(1), W(0));
            }
            break;
        case META_SETPIXEL:
            // The colour fills words 0-1, followed by y in word 2 and x in word 3.
            if (Has(4)) DC.SetPixel(W(3), W(2), Color(DW(0)));
            break;
        case META_INTERSECTCLIPRECT:
            if (Has(4)) DC.IntersectClipRect(W(3), W(2), W(1), W(0));
            break;
        case META_EXCLUDECLIPRECT:
            if (Has(4)) DC.ExcludeClipRect(W(3), W(2), W(1), W(0));
            break;
        case META_OFFSETCLIPRGN:
            if (Has(2)) DC.OffsetClipRgn(W(1), W(0));
            break;
        case META_PATBLT:
            // The raster operation fills words 0-1, followed by height, width, y and x, which are
            // passed in call order.
            if (Has(6)) DC.PatBlt(W(5), W(4), W(3), W(2), DW(0));
            break;
        case META_TEXTOUT:
            TextOut();
            break;
        case META_EXTTEXTOUT:
            ExtTextOut();
            break;
        case META_STRETCHDIB:
        case META_DIBSTRETCHBLT:
        case META_DIBBITBLT:
            Dib(F);
            break;
        default:
            break; // records we do not draw are skipped by their size
        }
    }
};

} // namespace

// Reads the optional placeable header and the plain header, then checks every record size up to
// the end record. It keeps the first window origin and extent, and derives the picture's size at
// 96 pixels per inch, refusing pictures that are too large.
TMetafileInfo ReadWmfInfo(const uint8_t* Data, size_t Size) {
    TMetafileInfo I;
    I.Kind = mkWindows;
    size_t Off = 0;
    if (Size >= 4 && ReadLE32(Data) == kPlaceableKey) {
        if (Size < 22 + 18)
            throw EInvalidGraphic(Format(
                "Placeable metafile needs at least 40 bytes of headers, the file has %zu", Size));
        I.Placeable = true;
        I.BoxLeft = ReadLE16s(Data + 6), I.BoxTop = ReadLE16s(Data + 8);
        I.BoxRight = ReadLE16s(Data + 10), I.BoxBottom = ReadLE16s(Data + 12);
        I.UnitsPerInch = ReadLE16(Data + 14);
        if (I.UnitsPerInch == 0) throw EInvalidGraphic("Placeable metafile gives 0 units per inch");
        Off = 22;
    }
    // Off is 22 only when Size >= 40, so this subtraction cannot wrap.
    if (Size - Off < 18)
        throw EInvalidGraphic(
            Format("Windows metafile header needs 18 bytes, %zu remain", Size - Off));
    uint16_t Type = ReadLE16(Data + Off), HeaderWords = ReadLE16(Data + Off + 2);
    if ((Type != 1 && Type != 2) || HeaderWords != 9)
        throw EInvalidGraphic(Format("Windows metafile header of type %u and %u words is not valid",
                                     Type, HeaderWords));
    I.Handles = ReadLE16(Data + Off + 10);
    I.FirstRecord = Off + 18;
    // Tolerated: the header's file size is often wrong; the records' own sizes are followed.
    size_t Pos = I.FirstRecord;
    uint32_t Count = 0;
    bool HasOrg = false;
    // An error message counts records from 1, and the record count includes the end record.
    while (Pos < Size) {
        if (Size - Pos < 6) {
            // Tolerated: a few stray bytes after the last record.
            if (Count > 0) break;
            throw EInvalidGraphic(
                Format("Windows metafile ends inside record 1 at offset %zu", Pos));
        }
        uint64_t RSize = uint64_t{ReadLE32(Data + Pos)} * 2;
        uint16_t F = ReadLE16(Data + Pos + 4);
        ++Count;
        if (RSize < 6)
            throw EInvalidGraphic(Format("Windows metafile record %u (function 0x%04X) at offset "
                                         "%zu has an invalid size of %llu bytes",
                                         Count, F, Pos, static_cast<unsigned long long>(RSize)));
        if (RSize > Size - Pos)
            throw EInvalidGraphic(Format("Windows metafile record %u (function 0x%04X) at offset "
                                         "%zu claims %llu bytes, only %zu remain",
                                         Count, F, Pos, static_cast<unsigned long long>(RSize),
                                         Size - Pos));
        // The plain kind's size: its first window origin and extent.
        if (F == META_SETWINDOWEXT && RSize >= 10 && !I.HasWindow) {
            // Only the first extent and the first origin are kept. RSize >= 10 guarantees both
            // words, with y at byte 6 and x at byte 8 because of the reversed order.
            I.WindowExtY = ReadLE16s(Data + Pos + 6), I.WindowExtX = ReadLE16s(Data + Pos + 8);
            I.HasWindow = true;
        } else if (F == META_SETWINDOWORG && RSize >= 10 && !HasOrg) {
            I.WindowOrgY = ReadLE16s(Data + Pos + 6), I.WindowOrgX = ReadLE16s(Data + Pos + 8);
            HasOrg = true;
        }
        // Pos moves past the end record before the loop stops, so I.Size includes that record but
        // not any stray bytes after it.
        Pos += static_cast<size_t>(RSize);
        if (F == META_EOF) break;
    }
    I.Records = Count;
    I.Size = Pos;
    int64_t Wd, Ht;
    if (I.Placeable) {
        // The box is converted to 96 pixels per inch. For example, a box 1440 units wide at 1440
        // units per inch is 96 pixels wide.
        Wd = To96(std::llabs(int64_t{I.BoxRight} - I.BoxLeft), I.UnitsPerInch);
        Ht = To96(std::llabs(int64_t{I.BoxBottom} - I.BoxTop), I.UnitsPerInch);
    } else {
        if (!I.HasWindow)
            throw EInvalidGraphic(
                "Windows metafile without a placeable header sets no window extent");
        // Without a placeable header, the window extent is taken as pixels directly.
        Wd = std::llabs(int64_t{I.WindowExtX});
        Ht = std::llabs(int64_t{I.WindowExtY});
    }
    // Because each side is checked first, the product cannot overflow. 8192 by 8192 is exactly
    // 67108864 pixels and passes, while 8193 by 8192 is refused.
    if (Wd > kMaxPictureSide || Ht > kMaxPictureSide || Wd * Ht > kMaxPictureArea)
        throw EInvalidGraphic(Format("Windows metafile of %lld x %lld pixels is too large (at "
                                     "most %d pixels a side and %lld pixels)",
                                     static_cast<long long>(Wd), static_cast<long long>(Ht),
                                     kMaxPictureSide, static_cast<long long>(kMaxPictureArea)));
    I.Width = static_cast<int32_t>(Wd);
    I.Height = static_cast<int32_t>(Ht);
    return I;
}

void PlayWmf(TPlayerDC& DC, const uint8_t* Data, const TMetafileInfo& Info) {
    // The object table belongs to this player, so handles never carry over from one playback to
    // the next.
    TWmfPlayer P(DC, Data, Info);
    P.Play();
}

} // namespace mv::metafile
