// Raw image data decode and encode through our codec (bytes in, bytes out), a whole one-frame
// file loaded through TGIFImage, and, when it is installed, the same through giflib, on the
// same pictures in one run: two scanned seals (white paper with scan noise, a red ring and
// text, 216-color cube indices), a clean seal (paper and ink of one color each, as the
// clean-up leaves it) and a noisy photograph-like picture. Beside them runs the encode bound:
// a plain LZW encoder over a multiplicative hash, in this file only, which emits the same
// bytes as ours. Prints megapixels per second and, at the end, the ratios to giflib and to the
// bound (medians when run with --benchmark_repetitions).
//
//   codec_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include "gif/GIFBlocks.h"
#include "gif/GIFImage.h"
#include "gif/GIFImageData.h"
#include "gif/codec/GIFDecoder.h"
#include "gif/codec/GIFEncoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#ifdef MORVELLAN_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

struct TPicture {
    std::string Name;
    int32_t Width, Height;
    Bytes Pixels;
    Bytes Coded;   // our LZW image data of Pixels
    Bytes GifFile; // the same data as a whole one-frame file
};

uint32_t Hash(uint32_t X) {
    X ^= X >> 16;
    X *= 0x7FEB352Du;
    X ^= X >> 15;
    X *= 0x846CA68Bu;
    X ^= X >> 16;
    return X;
}

inline uint8_t Cube(int R, int G, int B) {
    return uint8_t(R * 36 + G * 6 + B);
}

// White paper with scan noise, a red double ring and rows of blocky red glyphs inside it;
// without Noisy, paper and ink of one color each.
Bytes MakeSeal(int32_t W, int32_t H, bool Noisy = true) {
    Bytes P(size_t(W) * H);
    const double Cx = W / 2.0, Cy = H / 2.0, R = 0.45 * std::min(W, H);
    const double Cell = R / 9.0;
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const uint32_t N = Hash(uint32_t(y) * 65537u + uint32_t(x));
            const double Dx = x - Cx, Dy = y - Cy, D = std::sqrt(Dx * Dx + Dy * Dy);
            bool Ink = (D > R * 0.93 && D < R) || (D > R * 0.86 && D < R * 0.88);
            if (!Ink && D < R * 0.8) {
                // A 5 x 7 glyph per cell, its strokes picked by the cell's hash.
                const int Gx = int(std::floor(Dx / Cell)), Gy = int(std::floor(Dy / (Cell * 1.3)));
                const double Fx = Dx / Cell - Gx, Fy = Dy / (Cell * 1.3) - Gy;
                const int Px = int(Fx * 6), Py = int(Fy * 8);
                if (Px >= 1 && Px <= 5 && Py >= 1 && Py <= 7) {
                    const uint32_t G = Hash(uint32_t(Gx * 131 + Gy * 7919 + 100000));
                    Ink = (G >> ((Px - 1) * 7 + (Py - 1))) & 1;
                }
            }
            uint8_t V;
            if (!Noisy) {
                V = Ink ? Cube(5, 0, 0) : Cube(5, 5, 5);
            } else if (Ink) {
                // Red ink, uneven: 20% of its pixels a shade off.
                const uint32_t K = N % 100;
                V = K < 80   ? Cube(5, 0, 0)
                    : K < 90 ? Cube(4, 0, 0)
                    : K < 96 ? Cube(5, 1, 1)
                             : Cube(4, 1, 0);
            } else {
                // Paper: mostly white, 7% scan noise.
                const uint32_t K = N % 1000;
                V = K < 930   ? Cube(5, 5, 5)
                    : K < 960 ? Cube(5, 5, 4)
                    : K < 985 ? Cube(4, 5, 5)
                    : K < 995 ? Cube(4, 4, 4)
                              : Cube(5, 4, 4);
            }
            P[size_t(y) * W + x] = V;
        }
    }
    return P;
}

// Smooth color fields with strong noise, mapped to the cube: few long strings.
Bytes MakePhoto(int32_t W, int32_t H) {
    Bytes P(size_t(W) * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const uint32_t N = Hash(uint32_t(y) * 40503u + uint32_t(x) * 7u + 12345u);
            auto Chan = [&](double Base, int Shift) {
                const double V = Base + double(int((N >> Shift) & 63) - 32);
                return std::clamp(int(V / 256.0 * 6.0), 0, 5);
            };
            const double R = 128 + 100 * std::sin(x * 0.004) * std::cos(y * 0.003);
            const double G = 128 + 100 * std::sin((x + y) * 0.002);
            const double B = 128 + 100 * std::cos(x * 0.0031 - y * 0.0017);
            P[size_t(y) * W + x] = Cube(Chan(R, 0), Chan(G, 6), Chan(B, 12));
        }
    return P;
}

// Our image data of Pic, appended to Out (which keeps its capacity from one call to the next).
void EncodeOurs(const TPicture& Pic, mv::TGIFCompressionMethod Method, Bytes& Out) {
    const mv::TByteSink Sink = [&Out](const uint8_t* Data, size_t Count) {
        Out.insert(Out.end(), Data, Data + Count);
    };
    mv::CreateGIFEncoder(Method)->Encode(Sink, 8, Pic.Width, Pic.Height, false, Pic.Pixels.data(),
                                         256);
}

// The encode bound: the plainest fast LZW encoder we could write with the same output as ours,
// a multiplicative hash over 8192 slots with linear probing (key + 1 in the upper 20 bits of a
// slot, the code in the lower 12, 0 empty), the codes packed into a flat buffer and cut into
// sub-blocks at the end. Pixels must be below 256 (8-bit data).
void EncodeBound(const TPicture& Pic, Bytes& Out) {
    constexpr uint32_t Slots = 8192;
    static uint32_t Table[Slots];
    std::memset(Table, 0, sizeof(Table));
    Bytes Packed(Pic.Pixels.size() * 2 + 16);
    uint8_t* Dest = Packed.data();
    uint64_t Acc = 0;
    int Bits = 0, Width = 9, Next = 258;
    auto Put = [&](uint32_t Code) {
        Acc |= uint64_t(Code) << Bits;
        Bits += Width;
        std::memcpy(Dest, &Acc, 8);
        Dest += Bits >> 3;
        Acc >>= Bits & ~7;
        Bits &= 7;
    };
    Put(256);
    const uint8_t* P = Pic.Pixels.data();
    const uint8_t* End = P + Pic.Pixels.size();
    uint32_t Prefix = *P++;
    for (; P < End; ++P) {
        const uint32_t Key = (Prefix << 8 | *P) + 1;
        uint32_t S = (Key * 0x9E3779B1u) >> 19;
        uint32_t E;
        while ((E = Table[S]) != 0 && (E >> 12) != Key) S = (S + 1) & (Slots - 1);
        if (E != 0) {
            Prefix = E & 0xFFF;
            continue;
        }
        Put(Prefix);
        if (Next > (1 << Width) - 1 && Width < 12) ++Width;
        if (Next >= 4095) {
            Put(256);
            std::memset(Table, 0, sizeof(Table));
            Next = 258;
            Width = 9;
        } else {
            Table[S] = Key << 12 | uint32_t(Next++);
        }
        Prefix = *P;
    }
    Put(Prefix);
    if (Next > (1 << Width) - 1 && Width < 12) ++Width;
    Put(257);
    if (Bits > 0) ++Dest;
    const size_t N = size_t(Dest - Packed.data());
    Out.push_back(8);
    for (size_t i = 0; i < N; i += 255) {
        const size_t K = std::min<size_t>(255, N - i);
        Out.push_back(uint8_t(K));
        Out.insert(Out.end(), Packed.begin() + i, Packed.begin() + i + K);
    }
    Out.push_back(0);
}

// A whole file around our image data, so both decoders read the same codes.
Bytes WrapInFile(const TPicture& Pic) {
    Bytes F = {'G', 'I', 'F', '8', '7', 'a'};
    auto Word = [&](int V) {
        F.push_back(uint8_t(V));
        F.push_back(uint8_t(V >> 8));
    };
    Word(Pic.Width);
    Word(Pic.Height);
    F.insert(F.end(), {uint8_t(mv::gifblock::ScreenGlobalTable |
                               mv::gifblock::ScreenColorResolution | mv::gifblock::ScreenTableSize),
                       0, 0});
    for (int i = 0; i < 256; ++i) {
        const int v = i < 216 ? i : 0;
        F.insert(F.end(), {uint8_t(v / 36 * 51), uint8_t(v / 6 % 6 * 51), uint8_t(v % 6 * 51)});
    }
    F.push_back(mv::gifblock::ImageSeparator);
    Word(0);
    Word(0);
    Word(Pic.Width);
    Word(Pic.Height);
    F.push_back(0);
    F.insert(F.end(), Pic.Coded.begin(), Pic.Coded.end());
    F.push_back(mv::gifblock::Trailer);
    return F;
}

#ifdef MORVELLAN_HAVE_GIFLIB
struct TMemOut {
    Bytes Data;
};
int WriteMem(GifFileType* G, const GifByteType* Buf, int Len) {
    auto* M = static_cast<TMemOut*>(G->UserData);
    M->Data.insert(M->Data.end(), Buf, Buf + Len);
    return Len;
}
struct TMemIn {
    const Bytes* Data;
    size_t Pos;
};
int ReadMem(GifFileType* G, GifByteType* Buf, int Len) {
    auto* M = static_cast<TMemIn*>(G->UserData);
    const size_t N = std::min(size_t(Len), M->Data->size() - M->Pos);
    std::memcpy(Buf, M->Data->data() + M->Pos, N);
    M->Pos += N;
    return int(N);
}

ColorMapObject* CubeMap() {
    ColorMapObject* Map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i) {
        const int v = i < 216 ? i : 0;
        Map->Colors[i].Red = GifByteType(v / 36 * 51);
        Map->Colors[i].Green = GifByteType(v / 6 % 6 * 51);
        Map->Colors[i].Blue = GifByteType(v % 6 * 51);
    }
    return Map;
}

Bytes EncodeGiflib(const TPicture& Pic) {
    TMemOut Out;
    Out.Data.reserve(Pic.Pixels.size());
    int Err = 0;
    GifFileType* G = EGifOpen(&Out, WriteMem, &Err);
    ColorMapObject* Map = CubeMap();
    EGifPutScreenDesc(G, Pic.Width, Pic.Height, 8, 0, Map);
    EGifPutImageDesc(G, 0, 0, Pic.Width, Pic.Height, false, nullptr);
    EGifPutLine(G, const_cast<GifByteType*>(Pic.Pixels.data()), Pic.Width * Pic.Height);
    EGifCloseFile(G, &Err);
    GifFreeMapObject(Map);
    return std::move(Out.Data);
}

bool DecodeGiflib(const Bytes& File, uint8_t* Out) {
    TMemIn In{&File, 0};
    int Err = 0;
    GifFileType* G = DGifOpen(&In, ReadMem, &Err);
    if (!G) return false;
    bool Ok = false;
    GifRecordType Type;
    while (DGifGetRecordType(G, &Type) == GIF_OK && Type != TERMINATE_RECORD_TYPE) {
        if (Type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(G) != GIF_OK) break;
            Ok = DGifGetLine(G, Out, G->Image.Width * G->Image.Height) == GIF_OK;
            break;
        }
        if (Type == EXTENSION_RECORD_TYPE) {
            int Code;
            GifByteType* Ext;
            DGifGetExtension(G, &Code, &Ext);
            while (Ext) DGifGetExtensionNext(G, &Ext);
        }
    }
    DGifCloseFile(G, &Err);
    return Ok;
}

// giflib's whole-file load: every block read into memory, the frames' pixels in their own
// buffers, then all of it freed again. Checks the first frame against Expected when given.
bool SlurpGiflib(const Bytes& File, const Bytes* Expected) {
    TMemIn In{&File, 0};
    int Err = 0;
    GifFileType* G = DGifOpen(&In, ReadMem, &Err);
    if (!G) return false;
    bool Ok = DGifSlurp(G) == GIF_OK && G->ImageCount == 1;
    if (Ok && Expected)
        Ok = std::memcmp(G->SavedImages[0].RasterBits, Expected->data(), Expected->size()) == 0;
    DGifCloseFile(G, &Err);
    return Ok;
}
#endif

std::vector<TPicture>& Pictures() {
    static std::vector<TPicture> List = [] {
        std::vector<TPicture> L;
        auto Add = [&](const char* Name, int32_t W, int32_t H, Bytes Pixels) {
            TPicture P;
            P.Name = Name;
            P.Width = W;
            P.Height = H;
            P.Pixels = std::move(Pixels);
            L.push_back(std::move(P));
        };
        Add("seal_2000x2000", 2000, 2000, MakeSeal(2000, 2000));
        Add("seal_4000x3000", 4000, 3000, MakeSeal(4000, 3000));
        Add("clean_seal_2000x2000", 2000, 2000, MakeSeal(2000, 2000, false));
        Add("photo_2000x2000", 2000, 2000, MakePhoto(2000, 2000));
        for (TPicture& P : L) {
            EncodeOurs(P, mv::cpLZW, P.Coded);
            P.GifFile = WrapInFile(P);
        }
        return L;
    }();
    return List;
}

void SetRate(benchmark::State& State, const TPicture& Pic) {
    State.counters["MP/s"] = benchmark::Counter(double(Pic.Pixels.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeOurs(benchmark::State& State, size_t Index) {
    const TPicture& Pic = Pictures()[Index];
    Bytes Out(Pic.Pixels.size());
    for (auto _ : State) {
        mv::TByteInput In{Pic.Coded.data(), Pic.Coded.size()};
        mv::DecodeLZW(In, Out.data(), Pic.Width, Pic.Height, false);
        benchmark::DoNotOptimize(Out.data());
    }
    if (Out != Pic.Pixels) State.SkipWithError("decoded pixels differ");
    SetRate(State, Pic);
}

void BM_EncodeOurs(benchmark::State& State, size_t Index, mv::TGIFCompressionMethod Method) {
    const TPicture& Pic = Pictures()[Index];
    size_t Size = 0;
    for (auto _ : State) {
        Bytes Out;
        Out.reserve(Pic.Pixels.size() / 2);
        EncodeOurs(Pic, Method, Out);
        Size = Out.size();
    }
    State.counters["bytes"] = double(Size);
    SetRate(State, Pic);
}

// The same through the document's stream adapters (what loading and saving a file run).
void BM_DecodeStream(benchmark::State& State, size_t Index) {
    const TPicture& Pic = Pictures()[Index];
    mv::TMemoryStream S;
    S.Write(Pic.Coded.data(), int64_t(Pic.Coded.size()));
    Bytes Out(Pic.Pixels.size());
    for (auto _ : State) {
        S.SetPosition(0);
        mv::DecodeImageData(S, Out.data(), Pic.Width, Pic.Height, false, nullptr);
        benchmark::DoNotOptimize(Out.data());
    }
    if (Out != Pic.Pixels) State.SkipWithError("decoded pixels differ");
    SetRate(State, Pic);
}

void BM_EncodeStream(benchmark::State& State, size_t Index) {
    const TPicture& Pic = Pictures()[Index];
    size_t Size = 0;
    for (auto _ : State) {
        mv::TMemoryStream S;
        S.SetSize(int64_t(Pic.Pixels.size() / 2));
        S.SetSize(0);
        mv::EncodeImageData(S, *mv::CreateGIFEncoder(mv::cpLZW), 8, Pic.Width, Pic.Height, false,
                            Pic.Pixels.data(), 256);
        Size = size_t(S.Size());
    }
    if (Size != Pic.Coded.size()) State.SkipWithError("coded sizes differ");
    State.counters["bytes"] = double(Size);
    SetRate(State, Pic);
}

// The whole one-frame file through TGIFImage, from a memory stream, as the programs load a
// file (header, color table, frame, pixel buffer, trailer), and the image freed again.
void BM_LoadFile(benchmark::State& State, size_t Index) {
    const TPicture& Pic = Pictures()[Index];
    mv::TMemoryStream S;
    S.Write(Pic.GifFile.data(), int64_t(Pic.GifFile.size()));
    bool Checked = false, Same = true;
    for (auto _ : State) {
        S.SetPosition(0);
        mv::TGIFImage G;
        G.LoadFromStream(S);
        mv::TGIFSubImage* Frame = G.Frames().FrameAt(0);
        benchmark::DoNotOptimize(Frame->IndexData());
        if (!Checked) {
            Same = std::memcmp(Frame->IndexData(), Pic.Pixels.data(), Pic.Pixels.size()) == 0;
            Checked = true;
        }
    }
    if (!Same) State.SkipWithError("loaded pixels differ");
    SetRate(State, Pic);
}

void BM_EncodeBound(benchmark::State& State, size_t Index) {
    const TPicture& Pic = Pictures()[Index];
    Bytes Out;
    for (auto _ : State) {
        Out.clear();
        Out.reserve(Pic.Pixels.size() / 2);
        EncodeBound(Pic, Out);
    }
    if (Out != Pic.Coded) State.SkipWithError("the bound's bytes differ from ours");
    State.counters["bytes"] = double(Out.size());
    SetRate(State, Pic);
}

#ifdef MORVELLAN_HAVE_GIFLIB
void BM_SlurpGiflib(benchmark::State& State, size_t Index) {
    const TPicture& Pic = Pictures()[Index];
    bool Checked = false;
    for (auto _ : State) {
        if (!SlurpGiflib(Pic.GifFile, Checked ? nullptr : &Pic.Pixels))
            State.SkipWithError("giflib failed or its pixels differ");
        Checked = true;
    }
    SetRate(State, Pic);
}

void BM_DecodeGiflib(benchmark::State& State, size_t Index) {
    const TPicture& Pic = Pictures()[Index];
    Bytes Out(Pic.Pixels.size());
    for (auto _ : State) {
        if (!DecodeGiflib(Pic.GifFile, Out.data())) State.SkipWithError("giflib failed");
        benchmark::DoNotOptimize(Out.data());
    }
    if (Out != Pic.Pixels) State.SkipWithError("giflib pixels differ");
    SetRate(State, Pic);
}

void BM_EncodeGiflib(benchmark::State& State, size_t Index) {
    const TPicture& Pic = Pictures()[Index];
    size_t Size = 0;
    for (auto _ : State) Size = EncodeGiflib(Pic).size();
    State.counters["bytes"] = double(Size);
    SetRate(State, Pic);
}
#endif

// Collects MP/s per benchmark to print the ratios at the end: the median over repetitions
// (the median aggregate when there is one).
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& Runs) override {
        ConsoleReporter::ReportRuns(Runs);
        for (const Run& R : Runs) {
            auto It = R.counters.find("MP/s");
            if (It == R.counters.end()) continue;
            const std::string Name = R.run_name.str();
            if (R.run_type == Run::RT_Aggregate) {
                if (R.aggregate_name == "median") Medians[Name] = It->second.value;
            } else {
                Samples[Name].push_back(It->second.value);
            }
        }
    }
    // MP/s of Name, 0 when it did not run.
    double Rate(const std::string& Name) const {
        if (auto It = Medians.find(Name); It != Medians.end()) return It->second;
        auto It = Samples.find(Name);
        if (It == Samples.end() || It->second.empty()) return 0;
        std::vector<double> V = It->second;
        std::sort(V.begin(), V.end());
        const size_t N = V.size();
        return N % 2 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2;
    }

private:
    std::map<std::string, double> Medians;
    std::map<std::string, std::vector<double>> Samples;
};

} // namespace

int main(int argc, char** argv) {
    const size_t Count = Pictures().size();
    auto Register = [](const std::string& Name, auto Fn, auto... Args) {
        benchmark::RegisterBenchmark(Name.c_str(), Fn, Args...)->Unit(benchmark::kMillisecond);
    };
    for (size_t i = 0; i < Count; ++i) {
        const std::string N = Pictures()[i].Name;
        Register("decode/ours/" + N, BM_DecodeOurs, i);
        Register("decode/ours-stream/" + N, BM_DecodeStream, i);
        Register("load/ours/" + N, BM_LoadFile, i);
#ifdef MORVELLAN_HAVE_GIFLIB
        Register("decode/giflib/" + N, BM_DecodeGiflib, i);
        Register("load/giflib/" + N, BM_SlurpGiflib, i);
#endif
        Register("encode/ours/" + N, BM_EncodeOurs, i, mv::cpLZW);
        Register("encode/ours-stream/" + N, BM_EncodeStream, i);
        Register("encode/bound/" + N, BM_EncodeBound, i);
#ifdef MORVELLAN_HAVE_GIFLIB
        Register("encode/giflib/" + N, BM_EncodeGiflib, i);
#endif
        Register("encode/ours-rle/" + N, BM_EncodeOurs, i, mv::cpRunLength);
    }
    benchmark::Initialize(&argc, argv);
    TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);

    // Ratios of rates (higher is faster): ours to giflib, ours to the bound, and the whole-file
    // load to the raw decoder (1.00 = no overhead).
    auto Ratio = [](double A, double B) { return A > 0 && B > 0 ? A / B : 0.0; };
    std::printf("\n%-22s %10s %10s %10s %10s %9s %9s\n", "MP/s", "ours", "stream", "giflib",
                "bound", "/giflib", "/bound");
    for (const char* Op : {"decode", "load", "encode"})
        for (size_t i = 0; i < Count; ++i) {
            const std::string N = Pictures()[i].Name;
            const double Ours = Reporter.Rate(std::string(Op) + "/ours/" + N);
            const double Stream = Reporter.Rate(std::string(Op) + "/ours-stream/" + N);
            const double Giflib = Reporter.Rate(std::string(Op) + "/giflib/" + N);
            const double Bound = Reporter.Rate(std::string(Op) + "/bound/" + N);
            if (Ours <= 0) continue;
            std::printf("%-6s %-15s %10.1f %10.1f %10.1f %10.1f %8.2fx %8.2fx\n", Op,
                        N.substr(0, 15).c_str(), Ours, Stream, Giflib, Bound, Ratio(Ours, Giflib),
                        Ratio(Ours, Bound));
        }
    std::printf("\nwhole-file load time over raw decode time (target <= 1.10)\n");
    for (size_t i = 0; i < Count; ++i) {
        const std::string N = Pictures()[i].Name;
        const double Raw = Reporter.Rate("decode/ours/" + N);
        const double Load = Reporter.Rate("load/ours/" + N);
        if (Raw > 0 && Load > 0) std::printf("  %-22s %6.3f\n", N.c_str(), Raw / Load);
    }
    benchmark::Shutdown();
    return 0;
}
