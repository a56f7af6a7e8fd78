// The clean-up's result: options, geometry (crop, size), colors, and the GIF and PNG made of it.
#include "clean/CleanInternal.h"
#include "gif/GIFImage.h"
#include "platform/core/SysUtils.h"
#include "platform/formats/PngWriter.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>

namespace mv {

namespace {

// A name that ParseCleanColor accepts, and the color it stands for.
struct TNamedColor {
    const char* Name;
    TCleanColor Color;
};

// Seal reds first; then the other pads and a few plain colors for the matte.
constexpr TNamedColor NamedColors[] = {
    {"red", {0xE6, 0x00, 0x12}},     {"vermilion", {0xE3, 0x42, 0x34}},
    {"crimson", {0xDC, 0x14, 0x3C}}, {"maroon", {0x80, 0x00, 0x00}},
    {"orange", {0xFF, 0x8C, 0x00}},  {"purple", {0x80, 0x00, 0x80}},
    {"violet", {0x8A, 0x2B, 0xE2}},  {"blue", {0x00, 0x47, 0xAB}},
    {"navy", {0x00, 0x00, 0x80}},    {"green", {0x00, 0x80, 0x00}},
    {"black", {0x00, 0x00, 0x00}},   {"gray", {0x80, 0x80, 0x80}},
    {"grey", {0x80, 0x80, 0x80}},    {"white", {0xFF, 0xFF, 0xFF}},
};

// Gives the value 0..15 of a hex digit in either case, and -1 for any other character; the
// parser's check depends on the -1.
int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

} // namespace

// Quoted in ParseCleanColor's error message as the list of names to choose from.
const char* const CleanColorNames =
    "red, vermilion, crimson, maroon, orange, purple, violet, blue, navy, green, black, gray, "
    "white";

// Reads "#RRGGBB" first: exactly seven characters with six hex digits, in either case. For
// example, "#E60012" gives red 0xE6 = 230, green 0 and blue 0x12 = 18. Any other text is matched
// against the names after lowercasing, so "Crimson" is accepted. Text matching neither form raises
// EConvertError, and so does a "#" form with a bad digit, because no name starts with '#'.
TCleanColor ParseCleanColor(const std::string& Text) {
    if (Text.size() == 7 && Text[0] == '#') {
        int V[6];
        bool Ok = true;
        // The &= runs all six conversions; a single -1 makes Ok false and sends the text on to the
        // name lookup.
        for (int i = 0; i < 6; ++i) Ok &= (V[i] = HexDigit(Text[static_cast<size_t>(i) + 1])) >= 0;
        if (Ok)
            return {static_cast<uint8_t>(V[0] * 16 + V[1]), static_cast<uint8_t>(V[2] * 16 + V[3]),
                    static_cast<uint8_t>(V[4] * 16 + V[5])};
    }
    // Each byte goes through unsigned char, so tolower gets a valid argument even for bytes above
    // 127.
    std::string Lower = Text;
    for (char& C : Lower) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    for (const TNamedColor& N : NamedColors)
        if (Lower == N.Name) return N.Color;
    throw EConvertError(
        Format("'%s' is not a color: use #RRGGBB or one of %s", Text.c_str(), CleanColorNames));
}

namespace clean {

// The checks run in this order and the first failure throws, so a caller sees only one message at
// a time.
void CheckCleanOptions(const TCleanOptions& O) {
    if (O.Tolerance < -MaxCleanTolerance || O.Tolerance > MaxCleanTolerance)
        throw EConvertError(Format("tolerance %d is out of range: -%d..%d", O.Tolerance,
                                   MaxCleanTolerance, MaxCleanTolerance));
    // A margin of -1 passes. MakeResult reads any negative margin as "no crop", which is why the
    // message still says 0.
    if (O.CropMargin < -1 || O.CropMargin > MaxCleanMargin)
        throw EConvertError(
            Format("crop margin %d is out of range: 0..%d pixels", O.CropMargin, MaxCleanMargin));
    if (O.Width < 0 || O.Width > MaxCleanWidth)
        throw EConvertError(
            Format("width %d is out of range: 1..%d pixels", O.Width, MaxCleanWidth));
    // Without a width, a size and a dpi must come together. SizeMM 40 with Dpi 0 throws here.
    if (O.Width == 0 && (O.SizeMM > 0) != (O.Dpi > 0))
        throw EConvertError(
            "a size in millimetres needs a resolution (dpi), and the other way round");
    // NaN compares false everywhere, so only isfinite stops a NaN or infinite size from getting
    // past these checks.
    if (O.SizeMM < 0 || O.Dpi < 0 || !std::isfinite(O.SizeMM))
        throw EConvertError("size and resolution must be above 0");
    if (O.Width == 0 && O.SizeMM > 0) {
        // Uses the same rounding as MakeResult. For example, 40 mm at 300 dpi is 40 / 25.4 × 300 =
        // 472.44, which rounds to 472 pixels.
        const double W = std::round(O.SizeMM / 25.4 * O.Dpi);
        if (W < 1 || W > MaxCleanWidth)
            throw EConvertError(Format("%g mm at %d dpi gives %.0f pixels: 1..%d are possible",
                                       O.SizeMM, O.Dpi, W, MaxCleanWidth));
    }
    if (O.ResizeThreshold < 0 || O.ResizeWidth < 0 || O.ResizeWidth > MaxCleanWidth)
        throw EConvertError("the resize rule's sizes are out of range");
}

namespace {

// Color of a shade: Amount of the ink's darkness (1.0 = full strength) on white paper.
TCleanColor ShadeColor(const TInkModel& Ink, float Amount) {
    // Computes each channel as 255 × (1 − Amount × StrengthR × U[c]), clamped to 0..255. Amount 0
    // gives white. C is indexed blue, green, red, so the return statement reverses it into the
    // red, green, blue order of TCleanColor.
    cv::Vec3f C;
    for (int c = 0; c < 3; ++c)
        C[c] = std::clamp(255.0f * (1.0f - Amount * Ink.StrengthR * Ink.U[c]), 0.0f, 255.0f);
    return {static_cast<uint8_t>(std::lround(C[2])), static_cast<uint8_t>(std::lround(C[1])),
            static_cast<uint8_t>(std::lround(C[0]))};
}

} // namespace

// Alpha's nonzero bounding box plus Origin gives the ink box in whole-picture coordinates. From
// that box come the target size, the source crop and the ink-bearing part. That part is weighted,
// scaled and colored into an RGBA block of OutW × OutH that is already filled with transparent ink
// color. Shade is changed in place whenever Part lies inside the maps.
TCleanResult MakeResult(const cv::Mat& Alpha, cv::Mat& Shade, cv::Point Origin, cv::Size Full,
                        const TInkModel& Ink, float FullInk, int64_t InkPixels,
                        const TCleanOptions& O) {
    TCleanResult R;
    R.InkPixels = InkPixels;
    R.InkColor = ShadeColor(Ink, 1.0f);
    const cv::Rect Box = cv::boundingRect(Alpha) + Origin;
    R.InkBox = {Box.x, Box.y, Box.width, Box.height};

    // What is scaled: the ink's box when cropping, else the picture.
    const bool Crop = O.CropMargin >= 0;
    const cv::Rect Subject = Crop ? Box : cv::Rect(cv::Point(0, 0), Full);
    const int Margin = Crop ? O.CropMargin : 0;
    int32_t Target = Subject.width;
    // Sets the precedence: an explicit width first, then size at dpi, then the resize rule (only
    // when either side reaches the threshold). Otherwise the subject's own width is used, which
    // means a scale of 1.
    if (O.Width > 0)
        Target = O.Width;
    else if (O.SizeMM > 0 && O.Dpi > 0)
        Target = static_cast<int32_t>(std::lround(O.SizeMM / 25.4 * O.Dpi));
    else if (O.ResizeThreshold > 0 && O.ResizeWidth > 0 &&
             (Subject.width >= O.ResizeThreshold || Subject.height >= O.ResizeThreshold))
        Target = O.ResizeWidth;
    // Example: a 1200 × 900 subject with target 600 gives Scale 0.5 and TargetH 450.
    const double Scale = double(Target) / Subject.width;
    const int32_t TargetH =
        std::max<int32_t>(1, static_cast<int32_t>(std::lround(Subject.height * Scale)));
    // The sizes are 64-bit, so adding margins to a large target cannot overflow before the limit
    // check.
    const int64_t OutW = int64_t{Target} + 2 * Margin, OutH = int64_t{TargetH} + 2 * Margin;
    if (OutW > MaxCleanWidth || OutH > MaxCleanWidth)
        throw EConvertError(Format("the cleaned seal would be %lld x %lld pixels: at most %d on a "
                                   "side",
                                   static_cast<long long>(OutW), static_cast<long long>(OutH),
                                   MaxCleanWidth));
    // Converts the margin from result pixels into source pixels. A margin of 10 at scale 0.5 is 20
    // source pixels, so the crop can start at a negative x.
    const double SourceMargin = Margin / Scale;
    R.Crop = {static_cast<int32_t>(std::floor(Subject.x - SourceMargin)),
              static_cast<int32_t>(std::floor(Subject.y - SourceMargin)),
              static_cast<int32_t>(std::lround(Subject.width + 2 * SourceMargin)),
              static_cast<int32_t>(std::lround(Subject.height + 2 * SourceMargin))};

    // Only the part of the subject that holds ink is scaled: whole periods of the scale on
    // each axis (N source pixels to M result pixels repeat every N / gcd source pixels), so
    // the area averaging gives the very pixels it would over the whole subject.
    auto Span = [](int Lo, int Hi, int N, int M, int& SrcLo, int& SrcHi, int& DstLo, int& DstHi) {
        // Example with N 1200, M 600: G is 600, P is 2 and Q is 1. With Lo 101 and Hi 305 this
        // gives SrcLo 100, SrcHi 306, DstLo 50 and DstHi 153. When SrcHi reaches N, DstHi is set
        // to M exactly.
        const int G = std::gcd(N, M), P = N / G, Q = M / G;
        SrcLo = Lo / P * P;
        SrcHi = std::min(N, (Hi + P - 1) / P * P);
        DstLo = SrcLo / P * Q;
        DstHi = SrcHi == N ? M : SrcHi / P * Q;
    };
    const cv::Rect Inked = Box & Subject;
    int SX0, SX1, DX0, DX1, SY0, SY1, DY0, DY1;
    Span(Inked.x - Subject.x, Inked.br().x - Subject.x, Subject.width, Target, SX0, SX1, DX0, DX1);
    Span(Inked.y - Subject.y, Inked.br().y - Subject.y, Subject.height, TargetH, SY0, SY1, DY0,
         DY1);
    const cv::Rect Part(Subject.x + SX0, Subject.y + SY0, SX1 - SX0, SY1 - SY0);
    const cv::Rect Region(Origin, Alpha.size());
    // Coverage, and the shade weighted by coverage (so the paper around the ink does not pale
    // it when scaled); nothing where the maps do not reach.
    cv::Mat A, P;
    // When Part lies wholly inside the maps, A and P are views into the caller's maps. Otherwise
    // they are zeroed copies holding only the overlap, so pixels outside the maps count as
    // uncovered.
    if ((Part & Region) == Part) {
        A = Alpha(Part - Origin);
        P = Shade(Part - Origin); // weighted in place: the maps are the caller's to give up
    } else {
        A = cv::Mat::zeros(Part.size(), CV_8U);
        P = cv::Mat::zeros(Part.size(), CV_8U);
        const cv::Rect Common = Part & Region;
        Alpha(Common - Origin).copyTo(A(Common - Part.tl()));
        Shade(Common - Origin).copyTo(P(Common - Part.tl()));
    }
    // (A x S + 127) / 255 as (V + (V >> 8)) >> 8 with V = A x S + 128: exact for bytes.
    cv::parallel_for_(cv::Range(0, P.rows), [&](const cv::Range& Rows) {
        for (int Y = Rows.start; Y < Rows.end; ++Y) {
            const uint8_t* Al = A.ptr<uint8_t>(Y);
            uint8_t* Sh = P.ptr<uint8_t>(Y);
            for (int X = 0; X < P.cols; ++X) {
                // V is at most 255 × 255 + 128 = 65153, which fits easily. Example: A 255 and S
                // 200 give V 51128; adding V >> 8 (199) gives 51327, and 51327 >> 8 is 200.
                const unsigned V = unsigned{Al[X]} * Sh[X] + 128;
                Sh[X] = static_cast<uint8_t>((V + (V >> 8)) >> 8);
            }
        }
    });
    const cv::Size Scaled(DX1 - DX0, DY1 - DY0);
    // At scale 1 the sizes match and both resizes are skipped.
    if (Scaled != Part.size()) {
        cv::Mat SA, SP;
        // INTER_AREA averages coverage and weighted shade in the same way, so their ratio later
        // gives back the average shade of the covered pixels.
        cv::resize(A, SA, Scaled, 0, 0, cv::INTER_AREA);
        cv::resize(P, SP, Scaled, 0, 0, cv::INTER_AREA);
        A = SA, P = SP;
    }

    // The colors of the 256 shades.
    const bool OneColor = O.InkMode == TInkMode::Color;
    if (OneColor) R.InkColor = O.InkColor;
    R.OneColor = OneColor;
    TCleanColor Colors[256];
    // Shade level FullInk maps to amount 1 (full ink). Higher levels give stronger than full ink,
    // which ShadeColor clamps channel by channel.
    for (int i = 0; i < 256; ++i) Colors[i] = OneColor ? O.InkColor : ShadeColor(Ink, i / FullInk);

    R.Width = static_cast<int32_t>(OutW);
    R.Height = static_cast<int32_t>(OutH);
    R.RGBA.resize(static_cast<size_t>(OutW * OutH * 4));
    // Transparent pixels carry the ink's color, which keeps edges clean when a viewer scales.
    {
        const uint8_t Clear[4] = {R.InkColor.Red, R.InkColor.Green, R.InkColor.Blue, 0};
        // Building the pattern with memcpy keeps the bytes in memory as red, green, blue, 0
        // whatever the machine's byte order.
        uint32_t Pattern;
        std::memcpy(&Pattern, Clear, 4);
        auto* Words = reinterpret_cast<uint32_t*>(R.RGBA.data());
        cv::parallel_for_(cv::Range(0, static_cast<int>(OutH)), [&](const cv::Range& Rows) {
            std::fill(Words + Rows.start * OutW, Words + Rows.end * OutW, Pattern);
        });
    }
    cv::parallel_for_(cv::Range(0, A.rows), [&](const cv::Range& Rows) {
        for (int Y = Rows.start; Y < Rows.end; ++Y) {
            const uint8_t* Al = A.ptr<uint8_t>(Y);
            const uint8_t* Sh = P.ptr<uint8_t>(Y);
            // Places the scaled part at DX0, DY0 inside the margin, which matches where it falls
            // when the whole subject is scaled.
            uint8_t* Out = R.RGBA.data() + ((Y + DY0 + Margin) * OutW + DX0 + Margin) * 4;
            for (int X = 0; X < A.cols; ++X, Out += 4) {
                const int Cov = Al[X];
                // Zero coverage keeps the transparent fill.
                if (Cov == 0) continue;
                const TCleanColor& C =
                    Colors[Cov == 255 ? Sh[X] : std::min(255, (Sh[X] * 255 + Cov / 2) / Cov)];
                Out[0] = C.Red, Out[1] = C.Green, Out[2] = C.Blue;
                Out[3] = static_cast<uint8_t>(Cov);
            }
        }
    });
    return R;
}

} // namespace clean

// ---------------------------------------------------------------------------
// GIF and PNG

namespace {

// Shades and coverage levels of the GIF's table: every opaque color is the ink at one of
// ShadeLevels strengths blended onto the matte at one of the coverage levels.
constexpr int ShadeLevels = 8;
constexpr int CoverLevels = 3;
// Blend weights of the ink over the matte for cover bins 0, 1 and 2. CoverBin picks 2 from alpha
// 213 up, 1 from 170, and 0 below that.
constexpr float CoverValues[CoverLevels] = {0.58f, 0.75f, 1.0f};

} // namespace

// Replaces the GIF's content with a single frame. The steps are a histogram of the opaque pixels'
// shades, a bin for each pixel by shade and coverage, and renumbering so that only the bins in use
// get table entries. Slot 0 holds the matte and is marked transparent.
void AssignCleanGIF(TGIFImage& GIF, const TCleanResult& R, TCleanColor Matte) {
    if (R.Width <= 0 || R.Height <= 0 || R.Width > MaxCleanWidth || R.Height > MaxCleanWidth ||
        R.RGBA.size() != size_t(R.Width) * size_t(R.Height) * 4)
        throw EInvalidGraphic("The cleaned seal has no picture");
    GIF.MakeEmpty();
    // A pixel's shade: its darkness along the full ink's, 1.0 being the ink itself.
    const float IR = 255.0f - R.InkColor.Red, IG = 255.0f - R.InkColor.Green,
                IB = 255.0f - R.InkColor.Blue;
    // Len2 is at least 1, so a white ink color cannot cause a division by zero.
    const float Len2 = std::max(1.0f, IR * IR + IG * IG + IB * IB);
    // Projects a pixel's darkness onto the ink's darkness: the ink color itself gives 1.0 and
    // white gives 0.
    auto ShadeOf = [&](const uint8_t* P) {
        return ((255.0f - P[0]) * IR + (255.0f - P[1]) * IG + (255.0f - P[2]) * IB) / Len2;
    };
    // The shades present (opaque pixels), between their 1st and 99th percentiles.
    std::vector<uint64_t> Hist(512, 0);
    size_t Opaque = 0;
    std::mutex Merge;
    // Each row range fills its own histogram and merges it under the lock. Pixels with alpha below
    // 128 are left out here and become transparent later.
    cv::parallel_for_(cv::Range(0, R.Height), [&](const cv::Range& Rows) {
        std::vector<uint64_t> Part(512, 0);
        size_t Count = 0;
        for (size_t i = size_t(Rows.start) * size_t(R.Width);
             i < size_t(Rows.end) * size_t(R.Width); ++i) {
            const uint8_t* P = &R.RGBA[i * 4];
            if (P[3] < 128) continue;
            ++Count;
            Part[static_cast<size_t>(std::clamp(ShadeOf(P) * 256.0f, 0.0f, 511.0f))]++;
        }
        const std::lock_guard<std::mutex> Guard(Merge);
        for (size_t b = 0; b < Part.size(); ++b) Hist[b] += Part[b];
        Opaque += Count;
    });
    // With no opaque pixels, Lo and Hi stay at 1, which gives a single shade.
    float Lo = 1, Hi = 1;
    if (Opaque > 0) {
        size_t Acc = 0;
        bool LoSet = false;
        for (size_t b = 0; b < Hist.size(); ++b) {
            Acc += Hist[b];
            // Lo is the bin where the running count first reaches 1%, and Hi is the upper edge of
            // the bin reaching 99%. With 10000 opaque pixels those counts are 100 and 9900.
            if (!LoSet && Acc * 100 >= Opaque) Lo = b / 256.0f, LoSet = true;
            if (Acc * 100 >= Opaque * 99) {
                Hi = (b + 1) / 256.0f;
                break;
            }
        }
    }
    // A shade range narrower than 0.02 uses only one shade level.
    const int Shades = Hi - Lo < 0.02f ? 1 : ShadeLevels;
    auto ShadeBin = [&](float S) {
        if (Shades == 1) return 0;
        // Example: with Lo 0.5 and Hi 1.3, shade 0.9 gives (0.4 / 0.8) × 8 = 4.
        return std::clamp(static_cast<int>((S - Lo) / (Hi - Lo) * Shades), 0, Shades - 1);
    };
    // One color asked for: the edges are not blended either.
    auto CoverBin = [&](uint8_t A) { return R.OneColor || A >= 213 ? 2 : A >= 170 ? 1 : 0; };

    // The transparent entry first, then the entries in use in the order of their bins (the
    // pixels take bin + 1 first, then the entry's number).
    constexpr int Bins = ShadeLevels * CoverLevels;
    auto Frame = std::make_unique<TGIFSubImage>(&GIF);
    TGIFSubImage& F = *Frame;
    F.Place(0, 0, static_cast<uint16_t>(R.Width), static_cast<uint16_t>(R.Height));
    uint8_t* Pixels = F.IndexData();
    bool InUse[Bins] = {};
    cv::parallel_for_(cv::Range(0, R.Height), [&](const cv::Range& Rows) {
        bool Seen[Bins] = {};
        for (size_t i = size_t(Rows.start) * size_t(R.Width);
             i < size_t(Rows.end) * size_t(R.Width); ++i) {
            const uint8_t* P = &R.RGBA[i * 4];
            if (P[3] < 128) {
                Pixels[i] = 0;
                continue;
            }
            // Bins run from 0 to 23, as shade × 3 + cover. A pixel holds Bin + 1 for now, so 0
            // keeps meaning transparent.
            const int Bin = ShadeBin(ShadeOf(P)) * CoverLevels + CoverBin(P[3]);
            Seen[Bin] = true;
            Pixels[i] = static_cast<uint8_t>(Bin + 1);
        }
        const std::lock_guard<std::mutex> Guard(Merge);
        for (int b = 0; b < Bins; ++b) InUse[b] |= Seen[b];
    });
    int Index[Bins];
    uint8_t Entry[Bins + 1] = {};
    int Used = 0;
    for (int b = 0; b < Bins; ++b) {
        // Numbers the bins in use 1..Used, in bin order. Entry maps each temporary value to its
        // final index, and Entry[0] stays 0.
        Index[b] = InUse[b] ? ++Used : -1;
        if (InUse[b]) Entry[b + 1] = static_cast<uint8_t>(Index[b]);
    }
    cv::parallel_for_(cv::Range(0, R.Height), [&](const cv::Range& Rows) {
        for (size_t i = size_t(Rows.start) * size_t(R.Width);
             i < size_t(Rows.end) * size_t(R.Width); ++i)
            Pixels[i] = Entry[Pixels[i]];
    });
    // The table has Used + 1 entries; slot 0 is the matte.
    std::vector<TColor> Table(static_cast<size_t>(Used) + 1);
    Table[0] = TripleToColor(Matte.Red, Matte.Green, Matte.Blue);
    for (int Bin = 0; Bin < Bins; ++Bin) {
        if (Index[Bin] < 0) continue;
        // One shade (one ink color): the ink itself.
        const float S = Shades == 1 ? 1.0f : Lo + (Bin / CoverLevels + 0.5f) / Shades * (Hi - Lo);
        const float C = CoverValues[Bin % CoverLevels];
        auto Channel = [&](float Ink, uint8_t M) {
            // Subtracts the ink's darkness at shade S from white, then blends the result over the
            // matte with weight C.
            const float V = 255.0f - S * Ink;
            return static_cast<uint8_t>(std::clamp(std::lround(C * V + (1 - C) * M), 0L, 255L));
        };
        const TCleanColor Color{Channel(IR, Matte.Red), Channel(IG, Matte.Green),
                                Channel(IB, Matte.Blue)};
        Table[static_cast<size_t>(Index[Bin])] = TripleToColor(Color.Red, Color.Green, Color.Blue);
    }
    for (TColor C : Table) F.LocalMap().Append(C);
    // Matches the value 0 given to pixels with alpha below 128.
    const int Transparent = 0;
    auto Control = std::make_unique<TGIFGraphicControlExtension>(&F);
    Control->SetUsesTransparency(true);
    Control->SetTransparentSlot(static_cast<uint8_t>(Transparent));
    F.ExtensionList().Append(std::move(Control));
    GIF.AddFrame(std::move(Frame));
}

std::vector<uint8_t> EncodeCleanPNG(const TCleanResult& R) {
    if (R.RGBA.size() != size_t(R.Width) * size_t(R.Height) * 4)
        throw EInvalidGraphic("The cleaned seal has no picture");
    // The rows are packed, so the stride is Width × 4 bytes.
    return EncodePngRGBA(R.RGBA.data(), R.Width, R.Height, size_t(R.Width) * 4);
}

} // namespace mv
