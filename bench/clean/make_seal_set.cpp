// Draws the seal clean-up benchmark's pictures: synthetic scans and phone photos of seals with
// their true ink, all our own. Each case writes NAME.jpg (the picture) and NAME.pgm (the truth:
// 255 ink, 128 printed text that is not under ink, 0 paper), and list.txt names every case with
// its group. Seeded: the same program gives the same pictures.
//
//   make_seal_set OUTDIR [NAME...]      all cases, or only the named ones
//   MV_SEAL_SET_ALL_RED=1 make_seal_set ...   the same pictures with every pad red
//
// A picture is made in page space as layers of coverage: printed text, the seal's design (drawn
// at twice the resolution, turned and sampled 3 x 3 per pixel), dust. The layers meet on paper
// as light does: paper tint x lighting x grain x text x ink, where ink of transmittance K at
// density d lets K^d through (blotchy density, pinholes, faint pads). Then the optics (blur),
// the sensor (noise), for phone photos a slight perspective, and JPEG at quality 60..95.
#include "samples/ChineseFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <jpeglib.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double Pi = 3.14159265358979323846;

using Rng = std::mt19937;

double Uniform(Rng& R, double A, double B) {
    return std::uniform_real_distribution<double>(A, B)(R);
}
int UniformInt(Rng& R, int A, int B) {
    return std::uniform_int_distribution<int>(A, B)(R);
}

// UTF-8 to code points.
std::u32string Decode(const std::string& S) {
    std::u32string Out;
    for (size_t i = 0; i < S.size();) {
        const auto C = static_cast<uint8_t>(S[i]);
        const int N = C < 0x80 ? 1 : C < 0xE0 ? 2 : C < 0xF0 ? 3 : 4;
        char32_t V = N == 1 ? C : C & (0xFF >> (N + 1));
        for (int k = 1; k < N && i + k < S.size(); ++k) V = (V << 6) | (S[i + k] & 0x3F);
        Out.push_back(V);
        i += static_cast<size_t>(N);
    }
    return Out;
}

// ---------------------------------------------------------------------------
// Fonts

class TFont {
public:
    TFont() {
        const std::string File = ChineseFontFile();
        if (File.empty() || FT_Init_FreeType(&FLib) || FT_New_Face(FLib, File.c_str(), 0, &FFace))
            throw std::runtime_error("no Chinese font found (install fonts-wqy-microhei)");
    }
    ~TFont() {
        FT_Done_Face(FFace);
        FT_Done_FreeType(FLib);
    }
    TFont(const TFont&) = delete;
    TFont& operator=(const TFont&) = delete;

    // Draws character Code into Canvas (8-bit coverage, drawn with max) with its box centered
    // at (CX, CY), Size pixels high, turned by Angle radians clockwise, stretched by Stretch
    // horizontally, its strokes thickened by Bold x Size pixels (seal faces are heavy).
    void Draw(cv::Mat& Canvas, char32_t Code, double CX, double CY, double Size, double Angle,
              double Stretch = 1.0, double Bold = 0.0) {
        FT_Set_Pixel_Sizes(FFace, 0, static_cast<FT_UInt>(std::lround(Size)));
        // Clockwise on screen (y down) is counter-clockwise in FreeType's y-up space.
        const double C = std::cos(-Angle), S = std::sin(-Angle);
        FT_Matrix M;
        M.xx = static_cast<FT_Fixed>(C * Stretch * 65536);
        M.xy = static_cast<FT_Fixed>(-S * 65536);
        M.yx = static_cast<FT_Fixed>(S * Stretch * 65536);
        M.yy = static_cast<FT_Fixed>(C * 65536);
        FT_Set_Transform(FFace, &M, nullptr);
        if (FT_Load_Char(FFace, Code, FT_LOAD_NO_BITMAP)) return;
        if (FFace->glyph->format == FT_GLYPH_FORMAT_OUTLINE && Bold > 0)
            FT_Outline_Embolden(&FFace->glyph->outline, static_cast<FT_Pos>(Bold * Size * 64));
        if (FT_Render_Glyph(FFace->glyph, FT_RENDER_MODE_NORMAL)) return;
        const FT_GlyphSlot G = FFace->glyph;
        const FT_Bitmap& B = G->bitmap;
        // The bitmap's own center goes to (CX, CY): glyphs of a seal sit in cells.
        const int X0 = static_cast<int>(std::lround(CX - B.width / 2.0));
        const int Y0 = static_cast<int>(std::lround(CY - B.rows / 2.0));
        for (unsigned Y = 0; Y < B.rows; ++Y)
            for (unsigned X = 0; X < B.width; ++X) {
                const int PX = X0 + static_cast<int>(X), PY = Y0 + static_cast<int>(Y);
                if (PX < 0 || PY < 0 || PX >= Canvas.cols || PY >= Canvas.rows) continue;
                uint8_t& D = Canvas.at<uint8_t>(PY, PX);
                D = std::max(D, B.buffer[Y * static_cast<unsigned>(B.pitch) + X]);
            }
    }

    // Draws a line of text left to right from (X, Baseline) in an upright face, Size pixels.
    void Line(cv::Mat& Canvas, const std::u32string& Text, double X, double Baseline, double Size) {
        FT_Set_Pixel_Sizes(FFace, 0, static_cast<FT_UInt>(std::lround(Size)));
        FT_Set_Transform(FFace, nullptr, nullptr);
        for (char32_t Code : Text) {
            if (FT_Load_Char(FFace, Code, FT_LOAD_RENDER)) continue;
            const FT_GlyphSlot G = FFace->glyph;
            const FT_Bitmap& B = G->bitmap;
            const int X0 = static_cast<int>(std::lround(X)) + G->bitmap_left;
            const int Y0 = static_cast<int>(std::lround(Baseline)) - G->bitmap_top;
            for (unsigned Y = 0; Y < B.rows; ++Y)
                for (unsigned XX = 0; XX < B.width; ++XX) {
                    const int PX = X0 + static_cast<int>(XX), PY = Y0 + static_cast<int>(Y);
                    if (PX < 0 || PY < 0 || PX >= Canvas.cols || PY >= Canvas.rows) continue;
                    uint8_t& D = Canvas.at<uint8_t>(PY, PX);
                    D = std::max(D, B.buffer[Y * static_cast<unsigned>(B.pitch) + XX]);
                }
            X += G->advance.x / 64.0;
        }
    }

private:
    FT_Library FLib = nullptr;
    FT_Face FFace = nullptr;
};

// ---------------------------------------------------------------------------
// Cases

enum class TShape { Round, Oval, Square };

struct TCase {
    std::string Name, Group;
    uint32_t Seed = 0;
    int Width = 1000, Height = 1000;
    TShape Shape = TShape::Round;
    double SealSize = 0.8;                        // the seal's width as a share of the shorter side
    double Aspect = 1.0;                          // oval: height / width
    double Rotation = 0;                          // degrees
    double InkR = 0.86, InkG = 0.10, InkB = 0.14; // transmittance at full density
    double Density = 1.0;                         // mean density of the pad
    double Blotch = 0.0;                          // 0..1: patchy density
    double Pinholes = 0.0;                        // pinholes per 1000 ink pixels
    double PaperR = 0.94, PaperG = 0.93, PaperB = 0.90;
    double Grain = 0.01;             // paper grain, reflectance units
    double Gradient = 0.0;           // lighting falls by this much across the picture
    bool Radial = false;             // radial fall-off instead of a linear one
    double CastG = 1.0, CastB = 1.0; // light's color (red is 1)
    double Blur = 0.6;               // optics, sigma in pixels
    double Noise = 1.5;              // sensor, 8-bit levels
    int Quality = 90;
    int Dust = 0;           // dark specks
    int Spatter = 0;        // tiny ink-colored specks away from the seal (paper in the truth)
    int TextLines = 0;      // printed black text lines over the picture
    double TextSize = 40;   // pixels
    double TextDark = 0.10; // reflectance of the printed text
    double Perspective = 0; // phone photos: corners moved by this share of the size
};

const char* const SealNames[] = {"莫尔维兰图像工作室",   "星河文化传播有限公司",
                                 "青山建筑工程有限公司", "东方贸易合同专用章",
                                 "北辰科技发展有限公司", "长风物流财务专用章"};
const char* const CenterNames[] = {"合同专用章", "财务专用章", "公章", "发票专用章"};
const char* const PersonNames[] = {"王明之印", "李华私印", "张伟", "陈静之印", "刘洋印信"};
const char* const TextLines[] = {
    "本合同自双方签字盖章之日起生效，一式两份，甲乙双方各执一份，具有同等法律效力。",
    "甲方应于收到发票后三十日内付清全部款项，逾期每日按未付金额的千分之三支付违约金。",
    "乙方保证所提供的货物符合国家标准及双方约定的技术要求，并承担相应的质量责任。",
    "本协议未尽事宜由双方协商解决，协商不成的，任何一方均可向甲方所在地人民法院起诉。",
    "特此证明。2024年6月11日 编号：MV-20240611-0087 联系电话：010-8888 6666",
};

struct TInk {
    double R, G, B;
};
const TInk Red{0.86, 0.10, 0.14}, Vermilion{0.92, 0.24, 0.13}, Crimson{0.78, 0.06, 0.20},
    Purple{0.46, 0.17, 0.56}, Violet{0.58, 0.22, 0.70}, Blue{0.14, 0.30, 0.76},
    Navy{0.10, 0.17, 0.55};

std::vector<TCase> MakeCases() {
    std::vector<TCase> Cases;
    Rng R(20240611);
    auto Add = [&](const std::string& Group, int Index, auto&& Tune) {
        TCase C;
        C.Group = Group;
        C.Name = Group + "-" + std::to_string(Index);
        C.Seed = static_cast<uint32_t>(R());
        Rng P(C.Seed);
        const int Sizes[] = {520, 640, 760, 900, 1100, 1300, 1500};
        const int S = Sizes[UniformInt(P, 0, 6)];
        C.Width = S + UniformInt(P, 0, 1) * UniformInt(P, 0, S / 3);
        C.Height = S + UniformInt(P, 0, 1) * UniformInt(P, 0, S / 4);
        C.Shape = static_cast<TShape>(UniformInt(P, 0, 2));
        C.SealSize = Uniform(P, 0.6, 0.85);
        C.Aspect = Uniform(P, 0.62, 0.75);
        C.Rotation = Uniform(P, -12, 12);
        const TInk Reds[] = {Red, Vermilion, Crimson};
        const TInk K = Reds[UniformInt(P, 0, 2)];
        C.InkR = K.R, C.InkG = K.G, C.InkB = K.B;
        C.Density = Uniform(P, 0.8, 1.1);
        C.Blotch = Uniform(P, 0.0, 0.3);
        C.Pinholes = Uniform(P, 0.0, 0.6);
        const double Paper = Uniform(P, 0.90, 0.97);
        C.PaperR = Paper, C.PaperG = Paper - Uniform(P, 0, 0.01),
        C.PaperB = Paper - Uniform(P, 0, 0.03);
        C.Grain = Uniform(P, 0.005, 0.015);
        C.Blur = Uniform(P, 0.45, 0.9);
        C.Noise = Uniform(P, 0.8, 2.0);
        C.Quality = UniformInt(P, 60, 95);
        C.Dust = UniformInt(P, 0, 12);
        C.Spatter = UniformInt(P, 0, 3);
        Tune(C, P);
        // A control: every pad red, all else the same (colored pads against red ones).
        if (std::getenv("MV_SEAL_SET_ALL_RED")) C.InkR = Red.R, C.InkG = Red.G, C.InkB = Red.B;
        Cases.push_back(C);
    };
    // Plain scans: near-white paper, red ink, a little of everything.
    for (int i = 0; i < 8; ++i)
        Add("plain", i, [&](TCase& C, Rng& P) {
            if (i == 6) C.Density = Uniform(P, 0.35, 0.5); // faint
            if (i == 7) C.Blotch = 0.6, C.Pinholes = 1.5;  // blotchy
            if (i == 5) C.Blur = 1.2;
        });
    // Tinted paper and uneven lighting.
    for (int i = 0; i < 10; ++i)
        Add("tinted", i, [&](TCase& C, Rng& P) {
            const double Tints[][3] = {{0.95, 0.90, 0.78},
                                       {0.93, 0.91, 0.84},
                                       {0.88, 0.90, 0.86},
                                       {0.96, 0.88, 0.82},
                                       {0.86, 0.86, 0.86}};
            const auto& T = Tints[i % 5];
            C.PaperR = T[0], C.PaperG = T[1], C.PaperB = T[2];
            C.Gradient = Uniform(P, 0.12, 0.3);
            C.Radial = i % 2 == 1;
            C.Grain = Uniform(P, 0.01, 0.025);
            if (i == 8) C.Density = Uniform(P, 0.4, 0.55);
            if (i == 9) C.Blotch = 0.55;
        });
    // Seals stamped over printed black text.
    for (int i = 0; i < 10; ++i)
        Add("text", i, [&](TCase& C, Rng& P) {
            C.TextLines = 40;
            C.TextSize = Uniform(P, 30, 46) * C.Width / 1000.0 + 14;
            C.TextDark = Uniform(P, 0.06, 0.22);
            if (i >= 7) {
                const TInk Others[] = {Purple, Blue, Navy};
                const TInk K = Others[i - 7];
                C.InkR = K.R, C.InkG = K.G, C.InkB = K.B;
            }
            if (i % 3 == 1) C.Gradient = Uniform(P, 0.08, 0.2);
        });
    // Purple and blue pads.
    for (int i = 0; i < 8; ++i)
        Add("purpleblue", i, [&](TCase& C, Rng& P) {
            const TInk Others[] = {Purple, Violet, Blue, Navy};
            const TInk K = Others[i % 4];
            C.InkR = K.R, C.InkG = K.G, C.InkB = K.B;
            if (i >= 4) {
                C.Gradient = Uniform(P, 0.1, 0.25);
                C.Radial = i % 2 == 0;
                C.PaperB = C.PaperR - 0.06;
            }
            if (i == 6) C.Density = Uniform(P, 0.4, 0.55);
        });
    // Phone photos: strong fall-off, warm light, a slight perspective.
    for (int i = 0; i < 4; ++i)
        Add("phone", i, [&](TCase& C, Rng& P) {
            C.Width = 1200 + 100 * i, C.Height = C.Width * 3 / 4;
            C.Gradient = Uniform(P, 0.35, 0.5);
            C.Radial = i % 2 == 1;
            C.CastG = Uniform(P, 0.86, 0.92), C.CastB = Uniform(P, 0.68, 0.78);
            C.Perspective = Uniform(P, 0.03, 0.06);
            C.Blur = Uniform(P, 0.8, 1.3);
            C.Noise = Uniform(P, 2.5, 4.0);
            C.Quality = UniformInt(P, 70, 88);
            C.SealSize = Uniform(P, 0.45, 0.6);
            if (i >= 2) C.TextLines = 30, C.TextSize = 34, C.TextDark = 0.14;
            if (i == 3) C.InkR = Blue.R, C.InkG = Blue.G, C.InkB = Blue.B;
        });
    // One large scan: 4000 x 3000.
    Add("large", 0, [&](TCase& C, Rng& P) {
        C.Width = 4000, C.Height = 3000;
        C.SealSize = 0.9;
        C.Shape = TShape::Round;
        C.Quality = 92;
        C.Gradient = Uniform(P, 0.05, 0.1);
        C.Blur = 1.0;
    });
    return Cases;
}

// ---------------------------------------------------------------------------
// Drawing

// A smooth random field in [0, 1] with features about Scale pixels wide (bilinear noise).
cv::Mat SmoothNoise(Rng& R, int W, int H, double Scale) {
    const int GW = std::max(2, static_cast<int>(W / Scale) + 2);
    const int GH = std::max(2, static_cast<int>(H / Scale) + 2);
    cv::Mat Grid(GH, GW, CV_32F);
    for (int Y = 0; Y < GH; ++Y)
        for (int X = 0; X < GW; ++X) Grid.at<float>(Y, X) = static_cast<float>(Uniform(R, 0, 1));
    cv::Mat Out;
    cv::resize(Grid, Out, cv::Size(W, H), 0, 0, cv::INTER_CUBIC);
    cv::min(cv::max(Out, 0.0), 1.0, Out);
    return Out;
}

// The seal's design at twice the output resolution: a square canvas of side 2 x Size around
// the seal's center, 8-bit coverage.
cv::Mat DrawDesign(const TCase& C, TFont& Font, Rng& R, double Size) {
    const double SS = 2.0; // design pixels per output pixel
    const int N = static_cast<int>(std::ceil(Size * SS * 1.08)) | 1;
    cv::Mat D = cv::Mat::zeros(N, N, CV_8U);
    const double Mid = N / 2.0;
    const double Half = Size * SS / 2; // half the seal's width in design pixels
    auto Ring = [&](auto&& Dist, double Width) {
        // Dist(X, Y): signed distance-like value in design pixels, 0 on the ring's center line.
        for (int Y = 0; Y < N; ++Y)
            for (int X = 0; X < N; ++X) {
                const double E = Width / 2 - std::abs(Dist(X + 0.5 - Mid, Y + 0.5 - Mid));
                const double A = std::clamp(E + 0.5, 0.0, 1.0);
                if (A > 0) {
                    uint8_t& P = D.at<uint8_t>(Y, X);
                    P = std::max<uint8_t>(P, static_cast<uint8_t>(std::lround(A * 255)));
                }
            }
    };
    const double Stroke = Half * Uniform(R, 0.045, 0.065);
    const double Bold = Uniform(R, 0.015, 0.045); // the face's strokes thickened
    if (C.Shape == TShape::Round || C.Shape == TShape::Oval) {
        const double A = Half - Stroke / 2, B = C.Shape == TShape::Oval ? A * C.Aspect : A;
        // Distance to an ellipse, approximated by the radial scale (exact for a circle).
        Ring(
            [&](double X, double Y) {
                // Implicit function over its gradient: the distance near the curve.
                const double Q = std::sqrt((X * X) / (A * A) + (Y * Y) / (B * B));
                const double G = std::sqrt((X * X) / (A * A * A * A) + (Y * Y) / (B * B * B * B));
                return G > 0 ? (Q * Q - 1) / (2 * G) : -A;
            },
            Stroke);
        if (C.Shape == TShape::Round && UniformInt(R, 0, 1)) {
            const double A2 = A - Stroke * 1.8;
            Ring([&](double X, double Y) { return std::hypot(X, Y) - A2; }, Stroke * 0.35);
        }
        // The name along the upper arc, upright toward the center.
        const std::u32string Name = Decode(SealNames[UniformInt(R, 0, 5)]);
        const double Glyph = (C.Shape == TShape::Oval ? B : A) * Uniform(R, 0.25, 0.3);
        const double TA = A - Stroke - Glyph * 0.75, TB = B - Stroke - Glyph * 0.75;
        const double Arc = C.Shape == TShape::Oval ? Pi * 1.05 : Pi * 1.3;
        for (size_t i = 0; i < Name.size(); ++i) {
            const double T = -Pi / 2 - Arc / 2 + Arc * (i + 0.5) / Name.size();
            const double X = TA * std::cos(T), Y = TB * std::sin(T);
            const double Angle = std::atan2(Y * A * A, X * B * B) + Pi / 2;
            Font.Draw(D, Name[i], Mid + X, Mid + Y, Glyph, Angle,
                      C.Shape == TShape::Oval ? 0.85 : 1.0, Bold);
        }
        if (C.Shape == TShape::Round) {
            // A five-pointed star.
            const double SR = A * 0.3, SY = -A * 0.02;
            cv::Point Pts[10];
            for (int i = 0; i < 10; ++i) {
                const double T = -Pi / 2 + i * Pi / 5, Rad = i % 2 ? SR * 0.382 : SR;
                Pts[i] =
                    cv::Point(static_cast<int>(std::lround((Mid + Rad * std::cos(T)) * 16)),
                              static_cast<int>(std::lround((Mid + SY + Rad * std::sin(T)) * 16)));
            }
            cv::Mat Star = cv::Mat::zeros(N, N, CV_8U);
            const cv::Point* Poly[] = {Pts};
            const int Count[] = {10};
            cv::fillPoly(Star, Poly, Count, 1, cv::Scalar(255), cv::LINE_AA, 4);
            cv::max(D, Star, D);
        }
        const std::u32string Center = Decode(CenterNames[UniformInt(R, 0, 3)]);
        const double CG = B * 0.2;
        const double CY = C.Shape == TShape::Round ? A * 0.55 : B * 0.35;
        for (size_t i = 0; i < Center.size(); ++i)
            Font.Draw(D, Center[i], Mid + (i - (Center.size() - 1) / 2.0) * CG * 1.05, Mid + CY, CG,
                      0, 0.9, Bold);
    } else {
        // A square frame around a 2 x 2 grid of large characters (a person's seal), read top to
        // bottom, right to left.
        const double A = Half - Stroke / 2;
        Ring([&](double X, double Y) { return std::max(std::abs(X), std::abs(Y)) - A; },
             Stroke * 1.2);
        std::u32string Name = Decode(PersonNames[UniformInt(R, 0, 4)]);
        if (Name.size() == 2) Name += Decode("之印");
        if (Name.size() == 3) Name += Decode("印");
        const double Cell = (A - Stroke) * 0.98;
        for (size_t i = 0; i < 4; ++i) {
            const double X = i < 2 ? Cell / 2 : -Cell / 2, Y = i % 2 ? Cell / 2 : -Cell / 2;
            Font.Draw(D, Name[i], Mid + X, Mid + Y, Cell * 0.98, 0, 1.0, Bold);
        }
    }
    return D;
}

// Ink coverage in page space: the design turned by Rotation around (CX, CY), 3 x 3 samples
// per pixel, bilinear in the design.
cv::Mat PlaceDesign(const cv::Mat& Design, int W, int H, double CX, double CY, double Rotation) {
    cv::Mat Cov = cv::Mat::zeros(H, W, CV_32F);
    const double SS = 2.0, Mid = Design.cols / 2.0;
    const double Ca = std::cos(Rotation), Sa = std::sin(Rotation);
    const double Reach = Design.cols / SS / 2 * 1.42 + 2;
    const int X0 = std::max(0, static_cast<int>(CX - Reach)),
              X1 = std::min(W, static_cast<int>(CX + Reach));
    const int Y0 = std::max(0, static_cast<int>(CY - Reach)),
              Y1 = std::min(H, static_cast<int>(CY + Reach));
    cv::Mat DF;
    Design.convertTo(DF, CV_32F, 1.0 / 255);
    for (int Y = Y0; Y < Y1; ++Y)
        for (int X = X0; X < X1; ++X) {
            float Sum = 0;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) {
                    const double PX = X + (i + 0.5) / 3 - CX, PY = Y + (j + 0.5) / 3 - CY;
                    // Back into the design's frame.
                    const double U = (Ca * PX + Sa * PY) * SS + Mid - 0.5;
                    const double V = (-Sa * PX + Ca * PY) * SS + Mid - 0.5;
                    const int IU = static_cast<int>(std::floor(U)),
                              IV = static_cast<int>(std::floor(V));
                    if (IU < 0 || IV < 0 || IU + 1 >= DF.cols || IV + 1 >= DF.rows) continue;
                    const float FU = static_cast<float>(U - IU), FV = static_cast<float>(V - IV);
                    const float* R0 = DF.ptr<float>(IV) + IU;
                    const float* R1 = DF.ptr<float>(IV + 1) + IU;
                    Sum += (R0[0] * (1 - FU) + R0[1] * FU) * (1 - FV) +
                           (R1[0] * (1 - FU) + R1[1] * FU) * FV;
                }
            Cov.at<float>(Y, X) = Sum / 9;
        }
    return Cov;
}

void WriteJPEG(const std::string& Path, const cv::Mat& RGB, int Quality) {
    FILE* F = std::fopen(Path.c_str(), "wb");
    if (!F) throw std::runtime_error("cannot write " + Path);
    jpeg_compress_struct J;
    jpeg_error_mgr E;
    J.err = jpeg_std_error(&E);
    jpeg_create_compress(&J);
    jpeg_stdio_dest(&J, F);
    J.image_width = static_cast<JDIMENSION>(RGB.cols);
    J.image_height = static_cast<JDIMENSION>(RGB.rows);
    J.input_components = 3;
    J.in_color_space = JCS_RGB;
    jpeg_set_defaults(&J);
    jpeg_set_quality(&J, Quality, TRUE);
    J.density_unit = 1;
    J.X_density = J.Y_density = 300;
    jpeg_start_compress(&J, TRUE);
    while (J.next_scanline < J.image_height) {
        JSAMPROW Row = const_cast<JSAMPROW>(RGB.ptr<uint8_t>(static_cast<int>(J.next_scanline)));
        jpeg_write_scanlines(&J, &Row, 1);
    }
    jpeg_finish_compress(&J);
    jpeg_destroy_compress(&J);
    std::fclose(F);
}

void WritePGM(const std::string& Path, const cv::Mat& Mask) {
    FILE* F = std::fopen(Path.c_str(), "wb");
    if (!F) throw std::runtime_error("cannot write " + Path);
    std::fprintf(F, "P5\n%d %d\n255\n", Mask.cols, Mask.rows);
    for (int Y = 0; Y < Mask.rows; ++Y)
        std::fwrite(Mask.ptr<uint8_t>(Y), 1, static_cast<size_t>(Mask.cols), F);
    std::fclose(F);
}

void MakeCase(const TCase& C, TFont& Font, const std::string& Dir) {
    Rng R(C.Seed ^ 0x5EA1u);
    const int W = C.Width, H = C.Height;

    // Printed text: lines across the page.
    cv::Mat Text = cv::Mat::zeros(H, W, CV_8U);
    if (C.TextLines > 0) {
        const double Pitch = C.TextSize * 1.7;
        const double Margin = W * 0.05;
        int Line = UniformInt(R, 0, 4);
        for (double Base = C.TextSize * 1.2 + Uniform(R, 0, Pitch); Base < H - C.TextSize * 0.3;
             Base += Pitch) {
            std::u32string L = Decode(TextLines[Line++ % 5]);
            L += L;
            Font.Line(Text, L, Margin - (UniformInt(R, 0, 3) == 0 ? 0 : Uniform(R, 0, W * 0.3)),
                      Base, C.TextSize);
        }
    }

    // The seal.
    const double Size = std::min(W, H) * C.SealSize;
    cv::Mat Design = DrawDesign(C, Font, R, Size);
    const double CX = W / 2.0 + Uniform(R, -0.04, 0.04) * W;
    const double CY = H / 2.0 + Uniform(R, -0.04, 0.04) * H;
    cv::Mat Ink = PlaceDesign(Design, W, H, CX, CY, C.Rotation * Pi / 180);
    Design.release();

    // Density of the pad: blotches at two scales, pinholes, faint pads.
    cv::Mat Density(H, W, CV_32F, cv::Scalar(C.Density));
    if (C.Blotch > 0) {
        cv::Mat N1 = SmoothNoise(R, W, H, 40), N2 = SmoothNoise(R, W, H, 9);
        cv::Mat B = N1 * 0.7 + N2 * 0.3; // 0..1
        Density = Density.mul(1.0 - C.Blotch * B);
    }
    double InkArea = cv::sum(Ink)[0];
    const int Holes = static_cast<int>(InkArea / 1000 * C.Pinholes);
    for (int i = 0; i < Holes; ++i) {
        const int X = UniformInt(R, 0, W - 1), Y = UniformInt(R, 0, H - 1);
        if (Ink.at<float>(Y, X) < 0.99f) continue;
        cv::circle(Density, cv::Point(X, Y), UniformInt(R, 0, 1), cv::Scalar(0.08), cv::FILLED);
    }

    // Dust (dark specks and short hairs) and ink spatter away from the seal.
    cv::Mat Dust = cv::Mat::zeros(H, W, CV_32F);
    for (int i = 0; i < C.Dust; ++i) {
        const cv::Point P(UniformInt(R, 0, W - 1), UniformInt(R, 0, H - 1));
        const float Dark = static_cast<float>(Uniform(R, 0.3, 0.85));
        if (UniformInt(R, 0, 3) == 0) {
            const cv::Point Q = P + cv::Point(UniformInt(R, -30, 30), UniformInt(R, -30, 30));
            cv::line(Dust, P, Q, cv::Scalar(Dark * 0.6), 1, cv::LINE_AA);
        } else {
            cv::circle(Dust, P, UniformInt(R, 0, 2), cv::Scalar(Dark), cv::FILLED, cv::LINE_AA);
        }
    }
    cv::Mat Spatter = cv::Mat::zeros(H, W, CV_32F);
    for (int i = 0; i < C.Spatter * 4; ++i) {
        const cv::Point P(UniformInt(R, 0, W - 1), UniformInt(R, 0, H - 1));
        if (Ink.at<float>(P.y, P.x) > 0) continue;
        cv::circle(Spatter, P, UniformInt(R, 0, 1), cv::Scalar(Uniform(R, 0.4, 0.9)), cv::FILLED);
    }

    // The truth, in page space: ink where the design covers half a pixel or more, printed text
    // where its coverage is half or more and no ink lies over it. Spatter is paper: it is not
    // the seal.
    cv::Mat TextF;
    Text.convertTo(TextF, CV_32F, 1.0 / 255);
    Text.release();

    // Light on paper.
    cv::Mat Light(H, W, CV_32F);
    {
        const double Dir = Uniform(R, 0, 2 * Pi), DX = std::cos(Dir), DY = std::sin(Dir);
        const double RX = Uniform(R, 0.2, 0.8) * W, RY = Uniform(R, 0.2, 0.8) * H;
        const double Diag = std::hypot(W, H);
        for (int Y = 0; Y < H; ++Y)
            for (int X = 0; X < W; ++X) {
                double T;
                if (C.Radial)
                    T = std::min(1.0, std::hypot(X - RX, Y - RY) / (Diag * 0.75));
                else
                    T = ((X - W / 2.0) * DX + (Y - H / 2.0) * DY) / Diag + 0.5;
                Light.at<float>(Y, X) =
                    static_cast<float>(1.0 - C.Gradient * T * (C.Radial ? T : 1));
            }
    }
    cv::Mat Grain = SmoothNoise(R, W, H, 3) - 0.5;
    cv::Mat Fiber = SmoothNoise(R, W, H, 60) - 0.5;

    cv::Mat Picture(H, W, CV_32FC3);
    const double Paper[3] = {C.PaperR, C.PaperG, C.PaperB};
    const double InkT[3] = {C.InkR, C.InkG, C.InkB};
    const double Cast[3] = {1.0, C.CastG, C.CastB};
    // Dust is grey-brown, spatter is the pad's ink.
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            const float Cov = Ink.at<float>(Y, X), Tx = TextF.at<float>(Y, X);
            const float D = Density.at<float>(Y, X), L = Light.at<float>(Y, X);
            const float G =
                static_cast<float>(C.Grain * (2 * Grain.at<float>(Y, X) + Fiber.at<float>(Y, X)));
            const float Du = Dust.at<float>(Y, X), Sp = Spatter.at<float>(Y, X);
            cv::Vec3f& P = Picture.at<cv::Vec3f>(Y, X);
            for (int c = 0; c < 3; ++c) {
                double V = (Paper[c] + G) * L * Cast[c];
                V *= 1 - Tx * (1 - C.TextDark);
                V *= 1 - Cov * (1 - std::pow(InkT[c], D));
                V *= 1 - Sp * (1 - InkT[c]);
                V *= 1 - Du * (1 - std::array<double, 3>{0.42, 0.36, 0.30}[static_cast<size_t>(c)]);
                P[2 - c] = static_cast<float>(V); // stored blue, green, red
            }
        }
    Light.release(), Grain.release(), Fiber.release(), Density.release(), Dust.release(),
        Spatter.release();

    // Phone photos: the page seen at a slant.
    if (C.Perspective > 0) {
        const float P = static_cast<float>(C.Perspective);
        const cv::Point2f Src[4] = {{0, 0}, {float(W), 0}, {float(W), float(H)}, {0, float(H)}};
        cv::Point2f Dst[4];
        for (int i = 0; i < 4; ++i)
            Dst[i] = Src[i] + cv::Point2f(static_cast<float>(Uniform(R, -P, P) * W),
                                          static_cast<float>(Uniform(R, -P, P) * H));
        const cv::Mat M = cv::getPerspectiveTransform(Src, Dst);
        cv::Mat Out;
        cv::Scalar Border(0.35, 0.3, 0.28); // the table under the page
        cv::warpPerspective(Picture, Out, M, Picture.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                            Border);
        Picture = Out;
        cv::warpPerspective(Ink, Out, M, Ink.size(), cv::INTER_LINEAR);
        Ink = Out.clone();
        cv::warpPerspective(TextF, Out, M, TextF.size(), cv::INTER_LINEAR);
        TextF = Out.clone();
    }

    cv::Mat Truth(H, W, CV_8U);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X)
            Truth.at<uint8_t>(Y, X) = Ink.at<float>(Y, X) >= 0.5f     ? 255
                                      : TextF.at<float>(Y, X) >= 0.5f ? 128
                                                                      : 0;

    // Optics, sensor, file.
    if (C.Blur > 0) cv::GaussianBlur(Picture, Picture, cv::Size(0, 0), C.Blur);
    cv::Mat Noise(H, W, CV_32FC3);
    cv::randn(Noise, 0, C.Noise / 255);
    Picture += Noise;
    cv::Mat Bytes, RGB;
    Picture.convertTo(Bytes, CV_8UC3, 255);
    cv::cvtColor(Bytes, RGB, cv::COLOR_BGR2RGB);
    WriteJPEG(Dir + "/" + C.Name + ".jpg", RGB, C.Quality);
    WritePGM(Dir + "/" + C.Name + ".pgm", Truth);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [NAME...]\n", argv[0]);
        return 2;
    }
    cv::setRNGSeed(20240611);
    const std::string Dir = argv[1];
    try {
        TFont Font;
        const std::vector<TCase> Cases = MakeCases();
        FILE* List = std::fopen((Dir + "/list.txt").c_str(), argc > 2 ? "a" : "w");
        if (!List) throw std::runtime_error("cannot write " + Dir + "/list.txt");
        for (const TCase& C : Cases) {
            if (argc > 2 && std::find_if(argv + 2, argv + argc,
                                         [&](const char* A) { return C.Name == A; }) == argv + argc)
                continue;
            cv::setRNGSeed(static_cast<int>(C.Seed & 0x7FFFFFFF));
            MakeCase(C, Font, Dir);
            std::fprintf(List, "%s %s %d %d\n", C.Name.c_str(), C.Group.c_str(), C.Width, C.Height);
        }
        std::fclose(List);
    } catch (const std::exception& E) {
        std::fprintf(stderr, "make_seal_set: %s\n", E.what());
        return 1;
    }
    return 0;
}
