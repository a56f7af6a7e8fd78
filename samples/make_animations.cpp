// Writes our own animated GIFs with our GIF library: a varied set that exercises what an
// optimizer must respect (every disposal method, transparency, local and global maps,
// interlacing, frames off the origin, loop points, repeats), and the two benchmark seals,
// unoptimized (every frame whole and opaque):
//   seal_turn.gif   50 frames of 500 x 500, a seal turning 7.2 degrees a frame
//   seal_stamp.gif  40 frames of 500 x 500, ink appearing progressively on fixed paper
// Deterministic: the same program writes the same files.
//
//   make_animations DIR [--seal-size N] [NAME...]
//       all of them, or only the named ones (without .gif); the seals N x N (default 500)
#include "gif/GIFImage.h"
#include "platform/core/Classes.h"
#include "tests/support/AnimationBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace mv;

namespace {

constexpr double Pi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Building images

struct TFrame {
    int Left = 0, Top = 0, Width = 1, Height = 1;
    std::vector<uint8_t> Pixels; // Width x Height indices
    int Transparent = -1;
    int Disposal = -1; // -1: no graphic control extension unless transparency or delay
    int Delay = 0;
    std::vector<TColor> Local;
    bool Interlaced = false;
    int Loop = -1; // loop count of a looping extension on this frame
    std::string Comment;
};

void Add(TGIFImage& Image, const TFrame& S) {
    auto F = std::make_unique<TGIFSubImage>(&Image);
    F->Place(static_cast<uint16_t>(S.Left), static_cast<uint16_t>(S.Top),
             static_cast<uint16_t>(S.Width), static_cast<uint16_t>(S.Height));
    for (TColor C : S.Local) F->LocalMap().Append(C);
    std::memcpy(F->IndexData(), S.Pixels.data(), std::min<size_t>(S.Pixels.size(), F->IndexSize()));
    if (S.Interlaced) F->Descriptor().Flags |= 0x40;
    test::AddFrameExtensions(*F, S.Loop, S.Comment, S.Disposal, S.Transparent, S.Delay);
    Image.AddFrame(std::move(F));
}

std::unique_ptr<TGIFImage> NewImage(int W, int H, const std::vector<TColor>& Global) {
    auto Image = std::make_unique<TGIFImage>();
    Image->SetWidth(W);
    Image->SetHeight(H);
    for (TColor C : Global) Image->ScreenColorMap().Append(C);
    return Image;
}

void Save(TGIFImage& Image, const std::string& Name) {
    TAtomicFileStream File(Name);
    Image.SaveToStream(File);
    File.Commit();
}

TColor Rgb(int R, int G, int B) {
    return static_cast<TColor>(R | G << 8 | B << 16);
}

// A frame of W x H whose pixel (x, y) is Paint(x, y).
TFrame Painted(int Left, int Top, int W, int H, const std::function<uint8_t(int, int)>& Paint) {
    TFrame F;
    F.Left = Left;
    F.Top = Top;
    F.Width = W;
    F.Height = H;
    F.Pixels.resize(static_cast<size_t>(W) * H);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) F.Pixels[static_cast<size_t>(Y) * W + X] = Paint(X, Y);
    return F;
}

// ---------------------------------------------------------------------------
// The small varied set: 48 x 36 screens over a 16-color seal palette.

const std::vector<TColor> Palette16 = {
    Rgb(245, 240, 228), Rgb(200, 30, 35),   Rgb(150, 20, 25), Rgb(230, 120, 110),
    Rgb(40, 40, 40),    Rgb(255, 255, 255), Rgb(20, 90, 160), Rgb(250, 210, 60),
    Rgb(90, 160, 70),   Rgb(120, 120, 120), Rgb(0, 0, 0),     Rgb(180, 80, 160),
    Rgb(60, 200, 200),  Rgb(210, 180, 140), Rgb(100, 60, 30), Rgb(235, 235, 235)};
constexpr int SW = 48, SH = 36;

bool InDisc(int X, int Y, double CX, double CY, double R) {
    const double DX = X + 0.5 - CX, DY = Y + 0.5 - CY;
    return DX * DX + DY * DY <= R * R;
}

// A small seal: a ring and a dot, as indices over a paper index.
uint8_t SmallSeal(int X, int Y, double CX, double CY, uint8_t Paper, uint8_t Ink) {
    const double D = std::hypot(X + 0.5 - CX, Y + 0.5 - CY);
    return (D > 9 && D < 12) || D < 3 ? Ink : Paper;
}

std::vector<std::pair<std::string, std::unique_ptr<TGIFImage>>> VariedSet() {
    std::vector<std::pair<std::string, std::unique_ptr<TGIFImage>>> Out;
    auto Background =
        Painted(0, 0, SW, SH, [](int X, int Y) { return uint8_t((X / 6 + Y / 6) % 2 ? 0 : 13); });

    { // Keep: a full background, then a seal moving over it, drawn whole each time (repeats
      // of the background around it).
        auto I = NewImage(SW, SH, Palette16);
        TFrame B = Background;
        B.Loop = 0;
        B.Delay = 20;
        B.Disposal = fdKeep;
        Add(*I, B);
        for (int k = 0; k < 6; ++k) {
            TFrame F = Painted(0, 0, SW, SH, [&](int X, int Y) {
                return SmallSeal(X, Y, 12 + 4.0 * k, 18, Background.Pixels[Y * SW + X], 1);
            });
            F.Disposal = fdKeep;
            F.Delay = 10;
            Add(*I, F);
        }
        Out.emplace_back("keep", std::move(I));
    }
    { // Restore background: a transparent sprite moving over nothing, each frame erased;
      // the sprite frames are screen-sized with transparent borders.
        auto I = NewImage(SW, SH, Palette16);
        for (int k = 0; k < 6; ++k) {
            TFrame F = Painted(0, 0, SW, SH, [&](int X, int Y) {
                return uint8_t(InDisc(X, Y, 10 + 5.0 * k, 12 + 2.0 * k, 6) ? 1 + k % 3 : 15);
            });
            F.Transparent = 15;
            F.Disposal = fdRestoreBackground;
            F.Delay = 8;
            if (k == 0) F.Loop = 0;
            Add(*I, F);
        }
        Out.emplace_back("background", std::move(I));
    }
    { // Restore previous: a base picture, flashes over parts of it that vanish again, and
      // repeats of the base between them.
        auto I = NewImage(SW, SH, Palette16);
        TFrame B = Background;
        B.Loop = 3;
        B.Delay = 15;
        Add(*I, B);
        for (int k = 0; k < 5; ++k) {
            TFrame F = Painted(4 + 7 * k, 4 + 4 * k, 12, 10,
                               [&](int X, int Y) { return uint8_t((X + Y) % 4 == 0 ? 2 : 7); });
            F.Disposal = fdRestorePrevious;
            F.Delay = 6;
            if (k % 2) F.Transparent = 7;
            Add(*I, F);
            TFrame Again = Background;
            Again.Delay = 5;
            Again.Disposal = fdUnspecified;
            Add(*I, Again);
        }
        Out.emplace_back("previous", std::move(I));
    }
    { // No control blocks at all (a GIF87a animation) with repeated frames.
        auto I = NewImage(SW, SH, Palette16);
        for (int k = 0; k < 6; ++k) {
            const int At = k / 2; // every picture twice
            Add(*I, Painted(0, 0, SW, SH, [&](int X, int Y) {
                return SmallSeal(X, Y, 14 + 8.0 * At, 18, 0, uint8_t(1 + At));
            }));
        }
        Out.emplace_back("plain87a", std::move(I));
    }
    { // Local maps: each frame its own map, the same colors in other orders, some frames
      // transparent through an entry of their own.
        auto I = NewImage(SW, SH, {});
        std::mt19937 R(7);
        for (int k = 0; k < 6; ++k) {
            std::vector<int> Order(8);
            for (int i = 0; i < 8; ++i) Order[i] = i;
            std::shuffle(Order.begin(), Order.end(), R);
            std::vector<TColor> Local;
            for (int i : Order) Local.push_back(Palette16[i]);
            auto LocalIndex = [&](int Color) {
                return uint8_t(std::find(Order.begin(), Order.end(), Color) - Order.begin());
            };
            TFrame F = Painted(0, 0, SW, SH, [&](int X, int Y) {
                return LocalIndex(SmallSeal(X, Y, 16 + 3.0 * k, 18, 0, uint8_t(1 + k % 2)));
            });
            F.Local = Local;
            if (k % 2) {
                F.Local.push_back(Rgb(1, 2, 3));
                F.Transparent = 8;
                for (int i = 0; i < SW * 6; ++i) F.Pixels[i] = 8; // the top rows show through
            }
            F.Delay = 7;
            if (k == 0) F.Loop = 0;
            Add(*I, F);
        }
        Out.emplace_back("local", std::move(I));
    }
    { // Interlaced frames over the global map, some off the origin.
        auto I = NewImage(SW, SH, Palette16);
        TFrame B = Background;
        B.Interlaced = true;
        B.Loop = 0;
        Add(*I, B);
        for (int k = 0; k < 5; ++k) {
            TFrame F = Painted(3 * k, 2 * k, 20, 17, [&](int X, int Y) {
                return uint8_t(InDisc(X, Y, 10, 8.5, 7) ? 6 + k : 0);
            });
            F.Interlaced = true;
            F.Delay = 9;
            F.Disposal = k % 2 ? fdKeep : fdRestorePrevious;
            Add(*I, F);
        }
        Out.emplace_back("interlaced", std::move(I));
    }
    { // Frames off the origin with transparency, the loop point on the third frame, a
      // comment, and the reserved disposal values.
        auto I = NewImage(SW, SH, Palette16);
        Add(*I, Background);
        std::mt19937 R(11);
        for (int k = 0; k < 8; ++k) {
            const int W = 6 + int(R() % 14), H = 5 + int(R() % 12);
            const int L = int(R() % (SW - W)), T = int(R() % (SH - H));
            TFrame F = Painted(L, T, W, H, [&](int X, int Y) {
                return uint8_t(X == 0 || Y == 0 || X == W - 1 || Y == H - 1 ? 15
                                                                            : 1 + (X * Y + k) % 5);
            });
            F.Transparent = 15;
            F.Disposal = int(k % 8);
            F.Delay = 4 + k;
            if (k == 1) F.Loop = 0;
            if (k == 3) F.Comment = "made by make_animations";
            Add(*I, F);
        }
        Out.emplace_back("offsets", std::move(I));
    }
    { // A seal drawn stroke by stroke in whole frames, the last one held, wholly
      // transparent pauses in between.
        auto I = NewImage(SW, SH, Palette16);
        TFrame Paper = Painted(0, 0, SW, SH, [](int, int) { return uint8_t(0); });
        Paper.Loop = 0;
        Paper.Delay = 10;
        Add(*I, Paper);
        for (int k = 1; k <= 8; ++k) {
            TFrame F = Painted(0, 0, SW, SH, [&](int X, int Y) {
                const double A = std::atan2(Y + 0.5 - 18, X + 0.5 - 24) + Pi;
                const double D = std::hypot(X + 0.5 - 24, Y + 0.5 - 18);
                return uint8_t(D > 12 && D < 16 && A < k * Pi / 4 ? 1 : 0);
            });
            F.Delay = k == 8 ? 100 : 5;
            Add(*I, F);
            if (k % 3 == 0) {
                TFrame Pause = Painted(0, 0, SW, SH, [](int, int) { return uint8_t(15); });
                Pause.Transparent = 15;
                Pause.Delay = 20;
                Add(*I, Pause);
            }
        }
        Out.emplace_back("strokes", std::move(I));
    }
    { // A still picture with a control block and a comment.
        auto I = NewImage(SW, SH, Palette16);
        TFrame F =
            Painted(0, 0, SW, SH, [&](int X, int Y) { return SmallSeal(X, Y, 24, 18, 0, 1); });
        F.Delay = 50;
        F.Disposal = fdRestoreBackground;
        F.Comment = "a still seal";
        Add(*I, F);
        Out.emplace_back("still", std::move(I));
    }
    return Out;
}

// ---------------------------------------------------------------------------
// The benchmark seals: 500 x 500, a 256-color map of 16 paper grains x 16 ink levels.

int Big = 500;

// Value noise in [0, 1): smooth, deterministic.
struct TNoise {
    std::vector<float> Grid;
    int N;
    explicit TNoise(int Cells, uint32_t Seed)
        : Grid(static_cast<size_t>(Cells + 1) * (Cells + 1)), N(Cells) {
        std::mt19937 R(Seed);
        for (float& G : Grid) G = static_cast<float>(R() % 10000) / 10000.0f;
    }
    // At (u, v) in [0, 1].
    float At(double U, double V) const {
        const double X = std::clamp(U, 0.0, 1.0) * N, Y = std::clamp(V, 0.0, 1.0) * N;
        const int X0 = std::min(static_cast<int>(X), N - 1),
                  Y0 = std::min(static_cast<int>(Y), N - 1);
        const double FX = X - X0, FY = Y - Y0;
        const double SX = FX * FX * (3 - 2 * FX), SY = FY * FY * (3 - 2 * FY);
        auto G = [&](int I, int J) { return Grid[static_cast<size_t>(J) * (N + 1) + I]; };
        const double A = G(X0, Y0) + (G(X0 + 1, Y0) - G(X0, Y0)) * SX;
        const double B = G(X0, Y0 + 1) + (G(X0 + 1, Y0 + 1) - G(X0, Y0 + 1)) * SX;
        return static_cast<float>(A + (B - A) * SY);
    }
};

// Paper of grain g mixed with ink in 16 levels; the ink soaks up a little of the paper's tone.
// All 256 colors differ (a color met twice is nudged in blue).
std::vector<TColor> SealPalette() {
    std::vector<TColor> P;
    for (int Grain = 0; Grain < 16; ++Grain)
        for (int Ink = 0; Ink < 16; ++Ink) {
            const double A = Ink / 15.0;
            const double PR = 236 + Grain * 0.8, PG = 229 + Grain * 0.8, PB = 212 + Grain * 0.9;
            const double IR = 188 + Grain, IG = 22 + Grain * 0.5, IB = 30 + Grain;
            int R = static_cast<int>(PR + (IR - PR) * A + 0.5);
            int G = static_cast<int>(PG + (IG - PG) * A + 0.5);
            int B = static_cast<int>(PB + (IB - PB) * A + 0.5);
            while (std::find(P.begin(), P.end(), Rgb(R, G, B)) != P.end()) B = (B + 1) % 256;
            P.push_back(Rgb(R, G, B));
        }
    return P;
}

// The seal's ink coverage (0..1) at a point of seal space (radius 1), drawn once into a
// texture of 1024 x 1024 with 4 x 4 samples a texel.
class TSealTexture {
public:
    static constexpr int Size = 1024;
    TSealTexture() : FCover(static_cast<size_t>(Size) * Size) {
        TNoise Mottle(40, 3);
        for (int Y = 0; Y < Size; ++Y)
            for (int X = 0; X < Size; ++X) {
                int Hits = 0;
                for (int SY = 0; SY < 4; ++SY)
                    for (int SX = 0; SX < 4; ++SX) {
                        const double U = (X + (SX + 0.5) / 4) / Size * 2 - 1;
                        const double V = (Y + (SY + 0.5) / 4) / Size * 2 - 1;
                        Hits += Inked(U, V);
                    }
                // Uneven ink: some places take less.
                const double Mott = 0.75 + 0.25 * Mottle.At(double(X) / Size, double(Y) / Size);
                FCover[static_cast<size_t>(Y) * Size + X] = static_cast<float>(Hits / 16.0 * Mott);
            }
    }
    // Bilinear at seal-space (u, v); 0 outside.
    double At(double U, double V) const {
        const double X = (U + 1) / 2 * Size - 0.5, Y = (V + 1) / 2 * Size - 0.5;
        if (X < 0 || Y < 0 || X >= Size - 1 || Y >= Size - 1) return 0;
        const int X0 = static_cast<int>(X), Y0 = static_cast<int>(Y);
        const double FX = X - X0, FY = Y - Y0;
        auto C = [&](int I, int J) { return FCover[static_cast<size_t>(J) * Size + I]; };
        const double A = C(X0, Y0) + (C(X0 + 1, Y0) - C(X0, Y0)) * FX;
        const double B = C(X0, Y0 + 1) + (C(X0 + 1, Y0 + 1) - C(X0, Y0 + 1)) * FX;
        return A + (B - A) * FY;
    }

private:
    // Rings, a star and eight blocky characters around it.
    static bool Inked(double U, double V) {
        const double R = std::hypot(U, V);
        if ((R > 0.88 && R < 0.97) || (R > 0.60 && R < 0.63)) return true;
        const double A = std::atan2(V, U);
        // The star: five points of radius 0.30, inner radius 0.12.
        if (R < 0.30) {
            double T = std::fmod(A + Pi / 2 + 10 * Pi, 2 * Pi / 5) / (2 * Pi / 5); // 0..1
            T = std::fabs(T - 0.5) * 2;                                            // 1 at points
            if (R < 0.12 + (0.30 - 0.12) * T) return true;
        }
        // Characters: in the band 0.66..0.84, eight cells of 5 x 5 strokes.
        if (R > 0.66 && R < 0.84) {
            const double Cell = (A + Pi) / (2 * Pi) * 8;
            const int K = static_cast<int>(Cell) % 8;
            const double Along = Cell - std::floor(Cell); // 0..1 across the cell
            if (Along < 0.15 || Along > 0.85) return false;
            const int GX = static_cast<int>((Along - 0.15) / 0.7 * 5);
            const int GY = static_cast<int>((R - 0.66) / 0.18 * 5);
            static const uint32_t Glyphs[8] = {0x1F8C63F, 0x0E4A93E, 0x1151F31, 0x1F2109F,
                                               0x0477C44, 0x1E8FA2F, 0x0AFD6AA, 0x1C9C93C};
            return (Glyphs[K] >> (GY * 5 + GX)) & 1;
        }
        return false;
    }
    std::vector<float> FCover;
};

// Paper grain of the screen, 0..15, fixed.
std::vector<uint8_t> PaperGrain() {
    TNoise Coarse(12, 5), Fine(90, 9);
    std::vector<uint8_t> G(static_cast<size_t>(Big) * Big);
    for (int Y = 0; Y < Big; ++Y)
        for (int X = 0; X < Big; ++X) {
            const double V = 0.7 * Coarse.At(double(X) / Big, double(Y) / Big) +
                             0.3 * Fine.At(double(X) / Big, double(Y) / Big);
            G[static_cast<size_t>(Y) * Big + X] =
                static_cast<uint8_t>(std::clamp(V * 16, 0.0, 15.0));
        }
    return G;
}

// Index of paper grain g under ink level i (0..15).
uint8_t SealIndex(int Grain, int Ink) {
    return static_cast<uint8_t>(Grain * 16 + Ink);
}

std::unique_ptr<TGIFImage> SealTurn(const TSealTexture& Seal, const std::vector<uint8_t>& Grain) {
    auto I = NewImage(Big, Big, SealPalette());
    for (int k = 0; k < 50; ++k) {
        const double Angle = k * 7.2 * Pi / 180, C = std::cos(Angle), S = std::sin(Angle);
        TFrame F = Painted(0, 0, Big, Big, [&](int X, int Y) {
            const double U = (X + 0.5 - Big / 2.0) / (Big * 0.46),
                         V = (Y + 0.5 - Big / 2.0) / (Big * 0.46);
            const double Cover = Seal.At(C * U + S * V, -S * U + C * V);
            return SealIndex(Grain[static_cast<size_t>(Y) * Big + X],
                             static_cast<int>(std::lround(Cover * 15)));
        });
        F.Delay = 8;
        if (k == 0) F.Loop = 0;
        Add(*I, F);
    }
    return I;
}

std::unique_ptr<TGIFImage> SealStamp(const TSealTexture& Seal, const std::vector<uint8_t>& Grain) {
    auto I = NewImage(Big, Big, SealPalette());
    TNoise Soak(25, 21);
    // When each point takes its ink (0..1): from the middle outwards, unevenly.
    std::vector<float> Start(static_cast<size_t>(Big) * Big);
    std::vector<float> Cover(static_cast<size_t>(Big) * Big);
    const double Tilt = 3 * Pi / 180, C = std::cos(Tilt), S = std::sin(Tilt);
    for (int Y = 0; Y < Big; ++Y)
        for (int X = 0; X < Big; ++X) {
            const double U = (X + 0.5 - Big / 2.0) / (Big * 0.46),
                         V = (Y + 0.5 - Big / 2.0) / (Big * 0.46);
            const size_t P = static_cast<size_t>(Y) * Big + X;
            Cover[P] = static_cast<float>(Seal.At(C * U + S * V, -S * U + C * V));
            Start[P] = static_cast<float>(0.45 * std::hypot(U, V) +
                                          0.5 * Soak.At(double(X) / Big, double(Y) / Big));
        }
    for (int k = 0; k < 40; ++k) {
        const double T = (k + 1) / 40.0 * 1.25;
        TFrame F = Painted(0, 0, Big, Big, [&](int X, int Y) {
            const size_t P = static_cast<size_t>(Y) * Big + X;
            const double Amount = std::clamp((T - Start[P]) * 3.0, 0.0, 1.0);
            return SealIndex(Grain[P], static_cast<int>(std::lround(Cover[P] * Amount * 15)));
        });
        F.Delay = k == 39 ? 200 : 5;
        if (k == 0) F.Loop = 0;
        Add(*I, F);
    }
    return I;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [NAME...]\n", argv[0]);
        return 2;
    }
    const std::string Dir = std::string(argv[1]) + "/";
    std::vector<std::string> Only;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seal-size") == 0 && i + 1 < argc) {
            Big = std::clamp(std::atoi(argv[++i]), 16, 4000);
            continue;
        }
        Only.push_back(argv[i]);
    }
    auto Wanted = [&](const std::string& Name) {
        return Only.empty() || std::find(Only.begin(), Only.end(), Name) != Only.end();
    };
    try {
        for (auto& [Name, Image] : VariedSet())
            if (Wanted(Name)) Save(*Image, Dir + Name + ".gif");
        if (Wanted("seal_turn") || Wanted("seal_stamp")) {
            const TSealTexture Seal;
            const std::vector<uint8_t> Grain = PaperGrain();
            if (Wanted("seal_turn")) Save(*SealTurn(Seal, Grain), Dir + "seal_turn.gif");
            if (Wanted("seal_stamp")) Save(*SealStamp(Seal, Grain), Dir + "seal_stamp.gif");
        }
    } catch (const std::exception& E) {
        std::fprintf(stderr, "make_animations: %s\n", E.what());
        return 1;
    }
    return 0;
}
