// The seal clean-up benchmark's driver and scorer (bench/clean_bench.sh runs it).
//
//   clean_score ours SET OUTDIR         cleans every picture of SET/list.txt with the default
//                                       options (at full size, to compare with the truth),
//                                       writes OUTDIR/NAME.png, prints one score line each
//   clean_score gif GIF MASK            scores the opaque pixels of a GIF against a truth mask
//   clean_score table OURS PEERS        per-group table of two score files
//   clean_score time JPEG [RUNS]        times decode, clean-up and the plain conversion
//   clean_score once JPEG decode|clean|plain   one run of one of them (for peak memory)
//   clean_score png JPEG OUT.png WIDTH  one picture cleaned with the defaults at a width
//
// A score line: NAME GROUP IOU LEAK TEXTLEAK MISS MS. IoU of the opaque pixels (alpha at least
// one half) against the true ink; leak is the share of the paper (everything not ink) left
// opaque, text leak the same over printed text alone, miss the share of the ink made
// transparent.
#include "clean/SealClean.h"
#include "gif/GIFImage.h"
#include "convert/SaveConversion.h"
#include "platform/formats/Jpeg.h"
#include "platform/formats/PngWriter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace mv;

namespace {

// Reads the whole file into memory as raw bytes, and throws if it cannot be opened, so a missing
// input stops the run with its path in the message.
std::vector<uint8_t> ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    if (!In) throw std::runtime_error("cannot read " + Path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

// Writes the bytes in one call and truncates any existing file at Path.
void WriteFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream Out(Path, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Bytes.data()),
              static_cast<std::streamsize>(Bytes.size()));
}

// Pixels are stored top row first, 3 bytes each in blue, green, red order, with no padding, so a
// row's stride is W * 3. Ours, Clean and main pass that same stride to CleanSeal.
struct TPicture {
    int W = 0, H = 0;
    std::vector<uint8_t> BGR;
};

// Takes the size from the header, sizes the buffer to match, then has the decoder write BGR24
// straight into it through one pointer per row.
TPicture ReadJPEG(const std::vector<uint8_t>& Data) {
    const TJPEGHeader Header = ReadJPEGHeader(Data.data(), Data.size());
    TPicture P;
    P.W = Header.Width, P.H = Header.Height;
    P.BGR.resize(size_t(P.W) * P.H * 3);
    std::vector<uint8_t*> Rows(static_cast<size_t>(P.H));
    for (int Y = 0; Y < P.H; ++Y) Rows[static_cast<size_t>(Y)] = &P.BGR[size_t(Y) * P.W * 3];
    TJPEGDecodeResult Result;
    DecodeJPEG(Data.data(), Data.size(), TJPEGOutput::BGR24, P.W, P.H, Rows.data(), Result);
    return P;
}

// Holds one byte per pixel, row-major. Score reads 255 as ink, 128 as printed text and any other
// value as paper.
struct TMask {
    int W = 0, H = 0;
    std::vector<uint8_t> V;
};

// Parses a binary PGM header of the form "P5 W H MAX" with one byte per pixel. MAX is read but not
// used, and the pixel bytes are copied as they are.
TMask ReadPGM(const std::string& Path) {
    std::vector<uint8_t> D = ReadFile(Path);
    TMask M;
    int Max = 0, Used = 0;
    if (std::sscanf(reinterpret_cast<const char*>(D.data()), "P5 %d %d %d%n", &M.W, &M.H, &Max,
                    &Used) != 3)
        throw std::runtime_error(Path + ": not a PGM");
    // %n gives the offset just after MAX, and one separator byte is skipped. For "P5\n640
    // 480\n255\n", Used is 14 and the pixels start at byte 15.
    const size_t Start = static_cast<size_t>(Used) + 1;
    M.V.assign(D.begin() + static_cast<long>(Start),
               D.begin() + static_cast<long>(Start + size_t(M.W) * M.H));
    return M;
}

// Each field is a fraction in 0..1. Leak, TextLeak and Miss are shown as percentages only by
// Table.
struct TScore {
    double IoU = 0, Leak = 0, TextLeak = 0, Miss = 0;
};

// Opaque: one byte per pixel, nonzero where opaque.
TScore Score(const std::vector<uint8_t>& Opaque, const TMask& Truth) {
    // Everything not 255 counts as paper, so printed text (128) is counted both in Paper and in
    // Text.
    int64_t Inter = 0, Union = 0, Ink = 0, Paper = 0, PaperOn = 0, Text = 0, TextOn = 0;
    // The loop runs over the truth's size, so Opaque must have at least that many entries.
    for (size_t i = 0; i < Truth.V.size(); ++i) {
        const bool O = Opaque[i] != 0, T = Truth.V[i] == 255;
        Inter += O && T;
        Union += O || T;
        Ink += T;
        if (!T) {
            ++Paper;
            PaperOn += O;
            if (Truth.V[i] == 128) ++Text, TextOn += O;
        }
    }
    TScore S;
    // When there is no ink and nothing is opaque, IoU is 1 and the other rates are 0. Example: 100
    // ink pixels and 120 opaque pixels, 80 of them shared, give Union 140, IoU 80/140 = 0.571 and
    // Miss 20/100 = 0.2.
    S.IoU = Union ? double(Inter) / Union : 1;
    S.Leak = Paper ? double(PaperOn) / Paper : 0;
    S.TextLeak = Text ? double(TextOn) / Text : 0;
    S.Miss = Ink ? double(Ink - Inter) / Ink : 0;
    return S;
}

// Handles the pictures one at a time, in the order of list.txt. A failed decode or a failed truth
// read throws out to main and ends the run. A failed clean-up is only reported, and its line is
// still scored.
int Ours(const std::string& Set, const std::string& Out) {
    std::ifstream List(Set + "/list.txt");
    std::string Line;
    while (std::getline(List, Line)) {
        std::istringstream L(Line);
        std::string Name, Group;
        // Only the first two words of each line are used, so any width and height after the group
        // are ignored.
        L >> Name >> Group;
        const TPicture P = ReadJPEG(ReadFile(Set + "/" + Name + ".jpg"));
        const TMask Truth = ReadPGM(Set + "/" + Name + ".pgm");
        // Starts fully transparent. If CleanSeal throws, the picture therefore scores with nothing
        // kept and Ms = 0.
        std::vector<uint8_t> Opaque(size_t(P.W) * P.H, 0);
        double Ms = 0;
        try {
            const auto T0 = std::chrono::steady_clock::now();
            // Default-constructed options, unlike Clean below, which sets the resize fields
            // through CliDefaults. The result is therefore at full size and lines up pixel for
            // pixel with the truth.
            const TCleanResult R = CleanSeal(P.BGR.data(), P.W, P.H, size_t(P.W) * 3, {});
            Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0)
                     .count();
            // Reads the alpha byte of each 4-byte RGBA pixel. A value of 128 or more is the "at
            // least one half" in the score's definition.
            for (size_t i = 0; i < Opaque.size(); ++i) Opaque[i] = R.RGBA[i * 4 + 3] >= 128;
            WriteFile(Out + "/" + Name + ".png", EncodeCleanPNG(R));
        } catch (const std::exception& E) {
            std::fprintf(stderr, "%s: %s\n", Name.c_str(), E.what());
        }
        // The variable only has to be set; its value is not read. Pixels that match the truth as
        // paper keep the initial white, and alpha stays 255 throughout.
        if (std::getenv("CLEAN_DIFF")) {
            // Where we differ from the truth: ink kept dark grey, paper kept red (printed text
            // kept magenta), ink lost blue, printed text light grey.
            std::vector<uint8_t> D(Opaque.size() * 4, 255);
            for (size_t i = 0; i < Opaque.size(); ++i) {
                const bool T = Truth.V[i] == 255, O = Opaque[i] != 0;
                uint8_t* Q = &D[i * 4];
                // The order of the tests decides the colour. Ink that was kept comes first, then
                // paper that was kept, then ink that was lost. Last is printed text that was
                // rightly dropped, which is grey so the text stays visible.
                if (T && O)
                    Q[0] = Q[1] = Q[2] = 90;
                else if (O)
                    Q[0] = 255, Q[1] = 0, Q[2] = Truth.V[i] == 128 ? 255 : 0;
                else if (T)
                    Q[0] = 0, Q[1] = 60, Q[2] = 255;
                else if (Truth.V[i] == 128)
                    Q[0] = Q[1] = Q[2] = 215;
            }
            WriteFile(Out + "/" + Name + "-diff.png",
                      EncodePngRGBA(D.data(), P.W, P.H, size_t(P.W) * 4));
        }
        const TScore S = Score(Opaque, Truth);
        // The fields are in the order that Table reads back: name, group, IoU, leak, text leak,
        // miss, ms.
        std::printf("%s %s %.4f %.5f %.5f %.4f %.1f\n", Name.c_str(), Group.c_str(), S.IoU, S.Leak,
                    S.TextLeak, S.Miss, Ms);
        // Flushing after each line keeps the finished lines in the output file if a later picture
        // throws.
        std::fflush(stdout);
    }
    return 0;
}

// Scores only the first frame, using the pixel indices of each row.
int Gif(const std::string& Path, const std::string& MaskPath) {
    const TMask Truth = ReadPGM(MaskPath);
    std::vector<uint8_t> Opaque(Truth.V.size(), 0);
    TGIFImage G;
    G.LoadFromFile(Path);
    TGIFSubImage* F = G.Frames().FrameAt(0);
    // -1 means there is no transparent slot. It equals no byte value, so in that case every pixel
    // counts as opaque.
    const int Transparent = F->HasTransparency() && F->ControlExtension()
                                ? F->ControlExtension()->TransparentSlot()
                                : -1;
    if (F->Width() != Truth.W || F->Height() != Truth.H)
        throw std::runtime_error(Path + ": size differs from the truth");
    for (int Y = 0; Y < F->Height(); ++Y) {
        const uint8_t* Row = F->RowPointer(Y);
        for (int X = 0; X < F->Width(); ++X)
            Opaque[size_t(Y) * Truth.W + X] = Row[X] != Transparent;
    }
    const TScore S = Score(Opaque, Truth);
    std::printf("%.4f %.5f %.5f %.4f\n", S.IoU, S.Leak, S.TextLeak, S.Miss);
    return 0;
}

// Works on a copy, so the caller's order is kept. An empty list gives 0, and an even count
// averages the two middle values: {3, 1, 4, 2} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> V) {
    if (V.empty()) return 0;
    std::sort(V.begin(), V.end());
    return V.size() % 2 ? V[V.size() / 2] : (V[V.size() / 2 - 1] + V[V.size() / 2]) / 2;
}

// OURS: score lines as Ours prints them. PEERS: NAME IOU20 LEAK20 TEXTLEAK20 MISS20 F IOUBEST
// LEAKBEST TEXTLEAKBEST MISSBEST.
int Table(const std::string& OursPath, const std::string& PeersPath) {
    // A picture with no peer line keeps zero scores in At20 and Best, and those zeros enter the
    // peer medians.
    struct TRow {
        std::string Group;
        TScore Ours, At20, Best;
        double Fuzz = 0, Ms = 0;
        bool HasPeers = false;
    };
    // Rows is looked up by name, while Order keeps the order of the OURS file. Groups and the
    // per-group sets follow that order.
    std::map<std::string, TRow> Rows;
    std::vector<std::string> Order;
    {
        std::ifstream In(OursPath);
        std::string Name, Group;
        TScore S;
        double Ms;
        // Reading stops at the first line that does not parse as seven fields.
        while (In >> Name >> Group >> S.IoU >> S.Leak >> S.TextLeak >> S.Miss >> Ms) {
            Rows[Name].Group = Group, Rows[Name].Ours = S, Rows[Name].Ms = Ms;
            Order.push_back(Name);
        }
    }
    {
        std::ifstream In(PeersPath);
        std::string Name;
        TScore A, B;
        double F;
        while (In >> Name >> A.IoU >> A.Leak >> A.TextLeak >> A.Miss >> F >> B.IoU >> B.Leak >>
               B.TextLeak >> B.Miss) {
            // Peer lines for names not in OURS are skipped, so every row has a group.
            if (!Rows.count(Name)) continue;
            Rows[Name].At20 = A, Rows[Name].Best = B, Rows[Name].Fuzz = F,
            Rows[Name].HasPeers = true;
        }
    }
    std::printf("%-12s %3s | %-27s | %-20s | %-25s\n", "", "", "ours (defaults)", "IM fuzz 20%",
                "IM best fuzz per picture");
    std::printf("%-12s %3s | %6s %6s %6s %6s | %6s %6s %6s | %6s %6s %6s %4s\n", "group", "n",
                "IoU", "leak%", "text%", "miss%", "IoU", "text%", "miss%", "IoU", "text%", "miss%",
                "F%");
    // Prints one table row, the median of each column over Set. Peer leak is read in but not
    // shown.
    auto Line = [&](const std::string& Label, const std::vector<const TRow*>& Set) {
        auto Med = [&](auto Get) {
            std::vector<double> V;
            for (const TRow* R : Set) V.push_back(Get(*R));
            return Median(V);
        };
        std::printf("%-12s %3zu | %6.4f %6.3f %6.3f %6.3f | %6.4f %6.3f %6.3f | %6.4f %6.3f %6.3f "
                    "%4.0f\n",
                    Label.c_str(), Set.size(), Med([](const TRow& R) { return R.Ours.IoU; }),
                    Med([](const TRow& R) { return R.Ours.Leak * 100; }),
                    Med([](const TRow& R) { return R.Ours.TextLeak * 100; }),
                    Med([](const TRow& R) { return R.Ours.Miss * 100; }),
                    Med([](const TRow& R) { return R.At20.IoU; }),
                    Med([](const TRow& R) { return R.At20.TextLeak * 100; }),
                    Med([](const TRow& R) { return R.At20.Miss * 100; }),
                    Med([](const TRow& R) { return R.Best.IoU; }),
                    Med([](const TRow& R) { return R.Best.TextLeak * 100; }),
                    Med([](const TRow& R) { return R.Best.Miss * 100; }),
                    Med([](const TRow& R) { return R.Fuzz; }));
    };
    // Lists the groups in the order they first appear.
    std::vector<std::string> Groups;
    for (const std::string& N : Order)
        if (std::find(Groups.begin(), Groups.end(), Rows[N].Group) == Groups.end())
            Groups.push_back(Rows[N].Group);
    std::vector<const TRow*> All, WithText, Red, Other;
    for (const std::string& G : Groups) {
        std::vector<const TRow*> Set;
        for (const std::string& N : Order)
            if (Rows[N].Group == G) Set.push_back(&Rows[N]);
        Line(G, Set);
    }
    for (const std::string& N : Order) All.push_back(&Rows[N]);
    Line("all", All);
    // Starts at 1 and uses a strict <, so if every IoU is 1 the name stays empty.
    double Worst = 1;
    std::string WorstName;
    for (const std::string& N : Order)
        if (Rows[N].Ours.IoU < Worst) Worst = Rows[N].Ours.IoU, WorstName = N;
    double MaxTextLeak = 0;
    for (const std::string& N : Order) MaxTextLeak = std::max(MaxTextLeak, Rows[N].Ours.TextLeak);
    std::printf("lowest IoU: %.4f (%s); highest text leak: %.3f%%\n", Worst, WorstName.c_str(),
                MaxTextLeak * 100);
    return 0;
}

using Clock = std::chrono::steady_clock;
// Returns the milliseconds elapsed since T0 on the steady clock.
double Since(Clock::time_point T0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - T0).count();
}

// The plain conversion of the file at full size into a GIF in memory, as the save does.
size_t Plain(const std::vector<uint8_t>& Data) {
    TJPEGImage Jpeg;
    TMemoryStream In;
    In.Write(Data.data(), static_cast<int64_t>(Data.size()));
    // The load has to read from the start of the bytes just written.
    In.SetPosition(0);
    Jpeg.LoadFromStream(In);
    TGIFImage G;
    AssignForSave(G, &Jpeg);
    TMemoryStream Out;
    G.SaveToStream(Out);
    return static_cast<size_t>(Out.Size());
}

TCleanOptions CliDefaults() {
    TCleanOptions O;
    O.ResizeThreshold = ResizeThreshold;
    O.ResizeWidth = ResizeWidth;
    return O;
}

// Cleans with CliDefaults, builds the GIF against white and returns its size in bytes. The size is
// used only to check that something was produced.
size_t Clean(const TPicture& P) {
    const TCleanResult R = CleanSeal(P.BGR.data(), P.W, P.H, size_t(P.W) * 3, CliDefaults());
    TGIFImage G;
    AssignCleanGIF(G, R, TCleanColor{255, 255, 255});
    TMemoryStream Out;
    G.SaveToStream(Out);
    return static_cast<size_t>(Out.Size());
}

// Makes Runs + 1 passes and drops the first as warm-up. With RUNS 0 every list is empty and each
// median is 0.
int Time(const std::string& Path, int Runs) {
    const std::vector<uint8_t> Data = ReadFile(Path);
    std::vector<double> Decode, Cleanup, PlainMs;
    for (int i = 0; i < Runs + 1; ++i) {
        auto T0 = Clock::now();
        TPicture P = ReadJPEG(Data);
        const double D = Since(T0);
        T0 = Clock::now();
        Clean(P);
        const double C = Since(T0);
        // Frees the decoded picture so it is not held in memory during the plain conversion.
        P = {};
        T0 = Clock::now();
        Plain(Data);
        const double Pl = Since(T0);
        if (i == 0) continue; // warm-up
        Decode.push_back(D), Cleanup.push_back(C), PlainMs.push_back(Pl);
    }
    std::printf("decode %.1f ms, clean-up (to a 640-wide GIF in memory) %.1f ms, plain full-size "
                "conversion (decode included) %.1f ms; decode + clean-up = %.2f x plain\n",
                Median(Decode), Median(Cleanup), Median(PlainMs),
                (Median(Decode) + Median(Cleanup)) / Median(PlainMs));
    return 0;
}

// "plain" never decodes into a TPicture. "clean" decodes and cleans. Any other word, "decode"
// included, only decodes and returns 0.
int Once(const std::string& Path, const std::string& What) {
    const std::vector<uint8_t> Data = ReadFile(Path);
    // Returns 1 only if the saved GIF came out empty.
    if (What == "plain") return Plain(Data) > 0 ? 0 : 1;
    TPicture P = ReadJPEG(Data);
    if (What == "clean") return Clean(P) > 0 ? 0 : 1;
    return 0;
}

} // namespace

// Picks the mode from the first argument and the argument count. A mismatch prints the usage and
// returns 2, and any exception that reaches here returns 1.
int main(int argc, char** argv) {
    try {
        const std::string Mode = argc > 1 ? argv[1] : "";
        if (Mode == "ours" && argc == 4) return Ours(argv[2], argv[3]);
        if (Mode == "gif" && argc == 4) return Gif(argv[2], argv[3]);
        if (Mode == "table" && argc == 4) return Table(argv[2], argv[3]);
        // RUNS defaults to 5. A value that is not a number reads as 0 through atoi.
        if (Mode == "time" && argc >= 3) return Time(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
        if (Mode == "once" && argc == 4) return Once(argv[2], argv[3]);
        if (Mode == "png" && argc == 5) {
            // One picture cleaned with the defaults at a width, as a PNG.
            const auto P = ReadJPEG(ReadFile(argv[2]));
            // Only Width is set, so every other option keeps its default.
            TCleanOptions O;
            O.Width = std::atoi(argv[4]);
            WriteFile(argv[3],
                      EncodeCleanPNG(CleanSeal(P.BGR.data(), P.W, P.H, size_t(P.W) * 3, O)));
            return 0;
        }
        std::fprintf(stderr,
                     "usage: clean_score ours SET OUTDIR | gif GIF MASK | table OURS PEERS"
                     " | time JPEG [RUNS] | once JPEG decode|clean|plain | png JPEG OUT WIDTH\n");
        return 2;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "clean_score: %s\n", E.what());
        return 1;
    }
}
