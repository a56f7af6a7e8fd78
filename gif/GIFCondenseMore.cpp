#include "gif/GIFCondenseMore.h"

#include "gif/codec/GIFEncoder.h"
#include "gif/codec/GIFLimits.h"
#include "gif/render/GIFShownFrames.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace mv {

namespace {

// Rows in the order the encoder writes them.
std::vector<int32_t> CodingOrder(int32_t Height, bool Interlaced) {
    std::vector<int32_t> Rows;
    Rows.reserve(static_cast<size_t>(Height));
    if (!Interlaced) {
        for (int32_t Y = 0; Y < Height; ++Y) Rows.push_back(Y);
        return Rows;
    }
    static const int32_t Start[4] = {0, 4, 2, 1}, Step[4] = {8, 8, 4, 2};
    for (int Pass = 0; Pass < 4; ++Pass)
        for (int32_t Y = Start[Pass]; Y < Height; Y += Step[Pass]) Rows.push_back(Y);
    return Rows;
}

// The frames whose pixels index Map (their effective map).
std::vector<TGIFSubImage*> FramesUsing(TGIFImage& Image, const TGIFColorMap& Map) {
    std::vector<TGIFSubImage*> Users;
    for (int i = 0; i < Image.Frames().Count(); ++i) {
        TGIFSubImage* F = Image.Frames().FrameAt(i);
        if (&F->EffectiveMap() == &Map) Users.push_back(F);
    }
    return Users;
}

uint32_t ColorOf(const TGIFColorMap& Map, int32_t Index) {
    const uint8_t* T = Map.Triples() + Index * 3;
    return uint32_t{T[0]} << 16 | uint32_t{T[1]} << 8 | T[2];
}

// Entries of Map that hold the same color become one: the pixels of the frames using Map move
// to the first such entry. A frame's transparent index is left out (its pixels are no color).
void MergeEqualColors(TGIFImage& Image, TGIFColorMap& Map) {
    const std::vector<TGIFSubImage*> Users = FramesUsing(Image, Map);
    bool Reserved[256] = {};
    for (TGIFSubImage* F : Users)
        if (F->HasTransparency() && F->ControlExtension())
            Reserved[F->ControlExtension()->TransparentSlot()] = true;
    TColorRemap To;
    bool Any = false;
    for (int32_t i = 0; i < 256; ++i) {
        To[i] = static_cast<uint8_t>(i);
        if (i >= Map.Count() || Reserved[i]) continue;
        for (int32_t j = 0; j < i; ++j)
            if (!Reserved[j] && ColorOf(Map, j) == ColorOf(Map, i)) {
                To[i] = static_cast<uint8_t>(j);
                Any = true;
                break;
            }
    }
    if (!Any) return;
    for (TGIFSubImage* F : Users) {
        uint8_t* P = F->IndexData();
        for (int32_t k = 0; P && k < F->IndexSize(); ++k) P[k] = To[P[k]];
        F->DropRendering();
        F->DropMask();
    }
}

// A masked frame whose transparent index names an entry of its own (made for it, or another
// frame's) takes instead an entry that none of its pixels uses, when there is one: the entry
// made for transparency may then go, and the map keep its size.
void ReuseUnusedEntry(TGIFSubImage& Frame) {
    TGIFGraphicControlExtension* Control = Frame.ControlExtension();
    if (Frame.IsEmpty() || !Frame.HasTransparency() || !Control) return;
    const int32_t Count = Frame.EffectiveMap().Count();
    const uint8_t T = Control->TransparentSlot();
    bool Used[256] = {};
    uint8_t* P = Frame.IndexData();
    for (int32_t k = 0; k < Frame.IndexSize(); ++k) Used[P[k]] = true;
    // The lowest unused entry; nothing to gain when T is already below it.
    int32_t U = 0;
    while (U < Count && Used[U]) ++U;
    if (U >= Count || U >= T) return;
    for (int32_t k = 0; k < Frame.IndexSize(); ++k)
        if (P[k] == T) P[k] = static_cast<uint8_t>(U);
    Control->SetTransparentSlot(static_cast<uint8_t>(U));
    Frame.DropRendering();
    Frame.DropMask();
}

// What lies under a pixel of a frame when the frame is drawn: an index of the frame's own map
// that has the color the screen shows there, or one of these.
constexpr uint16_t UnderBackdrop = 0x100; // nothing of the image (what lay under it)
constexpr uint16_t UnderForeign = 0x200;  // a color the frame's map does not hold
constexpr uint16_t UnderVaries = 0x300;   // not the same on every pass
constexpr uint16_t UnderNothing = 0x400;  // off the screen: never seen

// The first index of Map for each color, in a small open-addressed table.
struct TColorIndex {
    static constexpr uint32_t Slots = 1024, Empty = 0xFFFFFFFF;
    uint32_t Key[Slots];
    uint8_t Value[Slots];
    explicit TColorIndex(const TGIFColorMap& Map) {
        std::fill(Key, Key + Slots, Empty);
        for (int32_t i = 0; i < Map.Count(); ++i) {
            const uint32_t C = ColorOf(Map, i);
            uint32_t S = Hash(C);
            while (Key[S] != Empty && Key[S] != C) S = (S + 1) & (Slots - 1);
            if (Key[S] == Empty) {
                Key[S] = C;
                Value[S] = static_cast<uint8_t>(i);
            }
        }
    }
    static uint32_t Hash(uint32_t C) { return (C * 2654435761u) >> 22; }
    uint16_t Of(uint32_t C) const {
        for (uint32_t S = Hash(C);; S = (S + 1) & (Slots - 1)) {
            if (Key[S] == C) return Value[S];
            if (Key[S] == Empty) return UnderForeign;
        }
    }
};

// What lies under every pixel of every frame, from the painter's own composition: the screen
// before a frame is drawn is the one the frame shown before it leaves (the loop point's, on
// repeated passes, is the one the last frame leaves).
std::vector<std::vector<uint16_t>> ScreensUnder(TGIFImage& Image) {
    const int N = Image.Frames().Count();
    std::vector<std::vector<uint16_t>> Under(static_cast<size_t>(N));
    const int32_t SW = Image.Width(), SH = Image.Height();
    std::vector<uint8_t> Before(static_cast<size_t>(SW) * SH * 4, 0);
    std::vector<std::unique_ptr<TColorIndex>> Colors(static_cast<size_t>(N));
    PlayShownFrames(
        Image, 2,
        [&](const TShownFrame& Shown) {
            TGIFSubImage& F = *Image.Frames().FrameAt(Shown.FrameIndex);
            auto& Codes = Under[static_cast<size_t>(Shown.FrameIndex)];
            auto& Index = Colors[static_cast<size_t>(Shown.FrameIndex)];
            TGIFColorMap& Map = F.EffectiveMap();
            if (!Index) Index = std::make_unique<TColorIndex>(Map);
            // The frame's own colors, to answer most pixels without a look-up: a pixel whose
            // color is under it answers its own index.
            uint32_t Own[256];
            for (int32_t i = 0; i < 256; ++i)
                Own[i] = i < Map.Count() ? ColorOf(Map, i) : 0xFFFFFFFF;
            const bool First = Codes.empty();
            if (First) Codes.resize(static_cast<size_t>(F.Width()) * F.Height());
            const uint8_t* P = F.IndexData();
            for (int32_t Y = 0; Y < F.Height(); ++Y)
                for (int32_t X = 0; X < F.Width(); ++X) {
                    const int32_t SX = F.Left() + X, SY = F.Top() + Y;
                    const size_t At = static_cast<size_t>(Y) * F.Width() + X;
                    uint16_t Code = UnderNothing;
                    if (SX < SW && SY < SH) {
                        const uint8_t* B = &Before[(static_cast<size_t>(SY) * SW + SX) * 4];
                        const uint32_t C = uint32_t{B[0]} << 16 | uint32_t{B[1]} << 8 | B[2];
                        if (B[3] == 0)
                            Code = UnderBackdrop;
                        else if (Own[P[At]] == C)
                            Code = P[At];
                        else
                            Code = Index->Of(C);
                    }
                    uint16_t& Kept = Codes[At];
                    if (First)
                        Kept = Code;
                    else if (Kept != Code)
                        Kept = UnderVaries;
                }
            Before = Shown.NextRGBA;
            return true;
        },
        true);
    return Under;
}

// The bytes of image data Pixels (W x H) would take in Frame, as the frame is written.
int64_t EncodedBytes(TGIFImage& Image, TGIFSubImage& Frame, const uint8_t* Pixels, int32_t W,
                     int32_t H) {
    int32_t Bits, Colors;
    bool Interlaced = Frame.IsInterlaced();
    if (Frame.LocalMap().Count() > 0) {
        Bits = Frame.LocalMap().IndexBits();
        Colors = Frame.LocalMap().Count();
        Interlaced = false; // a frame with a local table is written without interlacing
    } else {
        Bits = Image.IndexBits();
        Colors = 1 << Bits;
    }
    // Only the size counts: the coded bytes are counted, not kept.
    int64_t Bytes = 0;
    CreateGIFEncoder(Image.CompressionMethod)
        ->Encode([&Bytes](const uint8_t*, size_t N) { Bytes += static_cast<int64_t>(N); },
                 static_cast<uint8_t>(Bits), W, H, Interlaced, Pixels, Colors);
    return Bytes;
}

// Frame redrawn against the screen under it (Under, from ScreensUnder): cropped to the pixels
// that must be drawn, the others transparent or opaque as LZW likes best; kept when smaller.
void Redraw(TGIFImage& Image, TGIFSubImage& Frame, const std::vector<uint16_t>& Under) {
    if (Frame.IsEmpty() || Under.size() != static_cast<size_t>(Frame.IndexSize())) return;
    TGIFColorMap& Map = Frame.EffectiveMap();
    if (Map.Count() == 0) return;
    const int32_t W = Frame.Width(), H = Frame.Height();
    const uint8_t* P = Frame.IndexData();
    const int32_t OldT = Frame.HasTransparency() && Frame.ControlExtension()
                             ? Frame.ControlExtension()->TransparentSlot()
                             : -1;
    // A frame that restores the background erases its whole rectangle: only pixels over
    // nothing may be cut from it.
    TFrameDisposal Disposal = fdKeep;
    for (int e = 0; e < Frame.ExtensionList().Count(); ++e)
        if (auto* C =
                dynamic_cast<TGIFGraphicControlExtension*>(Frame.ExtensionList().ExtensionAt(e)))
            Disposal = C->DisposalMode();
    const bool Erases = Disposal == fdRestoreBackground;

    // Per pixel: 0 must stay as it is; 1 may be transparent or keep its color; 2 transparent,
    // may show the color under it. Cut: may be left out of the rectangle.
    const size_t N = static_cast<size_t>(W) * H;
    std::vector<uint8_t> Kind(N, 0);
    int32_t Left = W, Right = -1, Top = H, Bottom = -1;
    bool AnyChoice = false;
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
            const size_t At = static_cast<size_t>(Y) * W + X;
            const uint16_t U = Under[At];
            const uint8_t V = P[At];
            bool Cut;
            if (U == UnderNothing) {
                Kind[At] = V == OldT ? 2 : 1;
                Cut = true;
            } else if (V == OldT) {
                Kind[At] = U < 256 ? 2 : 0;
                Cut = !Erases || U == UnderBackdrop;
            } else {
                const bool Same = U < 256 && V < Map.Count() && ColorOf(Map, U) == ColorOf(Map, V);
                Kind[At] = Same ? 1 : 0;
                Cut = Same && !Erases;
            }
            AnyChoice |= Kind[At] != 0;
            if (!Cut) {
                Left = std::min(Left, X);
                Right = std::max(Right, X);
                Top = std::min(Top, Y);
                Bottom = std::max(Bottom, Y);
            }
        }
    if (!AnyChoice && Left == 0 && Top == 0 && Right == W - 1 && Bottom == H - 1) return;
    if (Right < 0) Left = Right = Top = Bottom = 0; // nothing must be drawn: one pixel stays
    const int32_t BW = Right - Left + 1, BH = Bottom - Top + 1;

    // The transparent index: the frame's own, else an entry no pixel of the box shows, else
    // black appended to the map.
    int32_t T = OldT;
    if (T < 0) {
        bool Used[256] = {};
        for (int32_t Y = Top; Y <= Bottom; ++Y)
            for (int32_t X = Left; X <= Right; ++X) Used[P[static_cast<size_t>(Y) * W + X]] = true;
        for (int32_t i = 0; i < Map.Count() && T < 0; ++i)
            if (!Used[i]) T = i;
    }
    const bool NewEntry = T < 0 && Map.Count() < 256;
    const int32_t Slot = NewEntry ? Map.Count() : T;

    // The candidates: every choice transparent, and the choice LZW likes best.
    std::vector<uint8_t> Masked(static_cast<size_t>(BW) * BH), Other(Masked.size()),
        Free(Masked.size());
    bool UsesT = false;
    for (int32_t Y = 0; Y < BH; ++Y)
        for (int32_t X = 0; X < BW; ++X) {
            const size_t From = static_cast<size_t>(Y + Top) * W + X + Left;
            const size_t To = static_cast<size_t>(Y) * BW + X;
            const uint8_t V = P[From];
            Masked[To] = Other[To] = V;
            Free[To] = 0;
            if (Kind[From] == 1 && Slot >= 0) {
                Masked[To] = static_cast<uint8_t>(Slot);
                Free[To] = 1;
            } else if (Kind[From] == 2 && Under[From] < 256) {
                Other[To] = static_cast<uint8_t>(Under[From]);
                Free[To] = 1;
            }
            UsesT |= Masked[To] == Slot;
        }
    const int64_t Now = EncodedBytes(Image, Frame, P, W, H);
    if (NewEntry && UsesT) Map.Append(clBlack);
    const int64_t Extra = Frame.ControlExtension() ? 0 : 8; // a graphic control block
    int64_t Best = Now;
    std::vector<uint8_t> Chosen;
    // The frame as it is, when nothing was cut and no pixel changed, needs no second count.
    const bool Whole = BW == W && BH == H;
    const bool AsItIs = Whole && std::memcmp(Masked.data(), P, N) == 0;
    const int64_t MaskedBytes =
        AsItIs ? Now : EncodedBytes(Image, Frame, Masked.data(), BW, BH) + Extra;
    if (MaskedBytes < Best) {
        Best = MaskedBytes;
        Chosen = Masked;
    }
    const int32_t Bits =
        Frame.LocalMap().Count() > 0 ? Frame.LocalMap().IndexBits() : Image.IndexBits();
    std::vector<uint8_t> Picked = Masked;
    ChooseForLZW(Picked.data(), Other.data(), Free.data(), BW, BH,
                 Frame.LocalMap().Count() == 0 && Frame.IsInterlaced(), 1 << std::max(Bits, 2));
    const int64_t PickedBytes = (Whole && std::memcmp(Picked.data(), P, N) == 0)
                                    ? Now
                                    : EncodedBytes(Image, Frame, Picked.data(), BW, BH) + Extra;
    if (PickedBytes < Best) {
        Best = PickedBytes;
        Chosen = std::move(Picked);
    }
    if (Chosen.empty()) return; // an entry appended for nothing goes when the maps are packed
    if (!Frame.CropTo(Left, Top, BW, BH)) return;
    std::memcpy(Frame.IndexData(), Chosen.data(), Chosen.size());
    if (OldT < 0 &&
        std::find(Chosen.begin(), Chosen.end(), static_cast<uint8_t>(Slot)) != Chosen.end()) {
        TGIFGraphicControlExtension* Control = Frame.ControlExtension();
        if (!Control) {
            auto Made = std::make_unique<TGIFGraphicControlExtension>(&Frame);
            Control = Made.get();
            Frame.ExtensionList().Append(std::move(Made));
        }
        Control->SetUsesTransparency(true);
        Control->SetTransparentSlot(static_cast<uint8_t>(Slot));
    }
    Frame.DropRendering();
    Frame.DropMask();
}

} // namespace

void ChooseForLZW(uint8_t* Pixels, const uint8_t* Other, const uint8_t* Free, int32_t Width,
                  int32_t Height, bool Interlaced, int32_t ClearValue) {
    if (Width <= 0 || Height <= 0) return;
    const std::vector<int32_t> Rows = CodingOrder(Height, Interlaced);
    // The string table as a trie: the code of (Code, Pixel) at Code * 256 + Pixel, 0 for none
    // (no string has code 0); what a clear must reset is listed.
    std::unique_ptr<uint16_t[]> Child(new uint16_t[static_cast<size_t>(LZWTableSize) * 256]());
    std::vector<uint32_t> Made;
    Made.reserve(LZWTableSize);
    int32_t NextCode = ClearValue + 2;
    int32_t Prefix = -1;
    uint8_t Last = 0;
    const size_t W = static_cast<size_t>(Width);
    auto Find = [&](int32_t Code, uint8_t Value) {
        const uint16_t C = Child[static_cast<uint32_t>(Code) * 256 + Value];
        return C ? int32_t{C} : -1;
    };
    // Whether the string Code goes on with the pixel at Next (either of its values).
    auto GoesOn = [&](int32_t Code, size_t Next) {
        if (Find(Code, Pixels[Next]) >= 0) return true;
        return Free[Next] && Find(Code, Other[Next]) >= 0;
    };
    for (size_t r = 0; r < Rows.size(); ++r) {
        const size_t Row = static_cast<size_t>(Rows[r]) * W;
        for (size_t X = 0; X < W; ++X) {
            const size_t At = Row + X;
            const uint8_t A = Pixels[At];
            const bool Either = Free[At] && Other[At] != A;
            const uint8_t B = Either ? Other[At] : A;
            if (Prefix < 0) {
                Prefix = A;
                Last = A;
                continue;
            }
            const int32_t FA = Find(Prefix, A);
            const int32_t FB = Either ? Find(Prefix, B) : -1;
            if (FA >= 0 || FB >= 0) {
                bool TakeB = FA < 0;
                if (FA >= 0 && FB >= 0) {
                    // Both go on: look one pixel ahead.
                    size_t Next = At + 1;
                    bool HaveNext = X + 1 < W;
                    if (!HaveNext && r + 1 < Rows.size()) {
                        Next = static_cast<size_t>(Rows[r + 1]) * W;
                        HaveNext = true;
                    }
                    if (HaveNext) TakeB = !GoesOn(FA, Next) && GoesOn(FB, Next);
                }
                Pixels[At] = TakeB ? B : A;
                Prefix = TakeB ? FB : FA;
            } else {
                // The string ends here; a new one starts, going on with the previous value
                // when it may.
                const uint8_t C = Either && B == Last ? B : A;
                if (NextCode >= LZWTableSize - 1) {
                    for (uint32_t K : Made) Child[K] = 0;
                    Made.clear();
                    NextCode = ClearValue + 2;
                } else {
                    const uint32_t K = static_cast<uint32_t>(Prefix) * 256 + C;
                    Child[K] = static_cast<uint16_t>(NextCode++);
                    Made.push_back(K);
                }
                Pixels[At] = C;
                Prefix = C;
            }
            Last = Pixels[At];
        }
    }
}

void CondenseMore(TGIFImage& Image, TCondenseOptions Options) {
    const TReductionMethod Method = Image.ReductionMethod;
    if (Options & coPackColorMaps) {
        MergeEqualColors(Image, Image.ScreenColorMap());
        for (int i = 0; i < Image.Frames().Count(); ++i)
            if (Image.Frames().FrameAt(i)->LocalMap().Count() > 0)
                MergeEqualColors(Image, Image.Frames().FrameAt(i)->LocalMap());
    }
    Image.Condense(Options, Method);
    // A screen too large to take pictures of stays at what Condense made of it.
    const int64_t Screen = int64_t{Image.Width()} * Image.Height();
    if ((Options & coMaskRepeats) && (Options & coTrimBorders) && Screen > 0 &&
        Screen <= MaxShownScreenPixels && !Image.Empty()) {
        const std::vector<std::vector<uint16_t>> Under = ScreensUnder(Image);
        for (int i = 0; i < Image.Frames().Count(); ++i)
            Redraw(Image, *Image.Frames().FrameAt(i), Under[static_cast<size_t>(i)]);
        if (Options & coPackColorMaps)
            for (int i = 0; i < Image.Frames().Count(); ++i)
                ReuseUnusedEntry(*Image.Frames().FrameAt(i));
        Image.Condense(Options & (coTidy | coPackColorMaps | coTrimBorders), Method);
    }
}

} // namespace mv
