// morvellan-cli extract: one frame's color indices as an 8-bit BMP whose color table is the
// frame's effective color map.
#include "cli/Cli.h"

#include "gif/GIFImage.h"
#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/formats/Bmp.h"

#include <cstring>

namespace mv::cli {

namespace {

// The BMP written:
//   offset        size          field
//   0             14            BITMAPFILEHEADER: "BM", file size, 0, 0, pixel offset
//   14            40            BITMAPINFOHEADER: 40, width, height (> 0: bottom-up), 1 plane,
//                               8 bits, BI_RGB, image size, 0, 0, colors used = map entries,
//                               colors important = 0
//   54            4 x colors    color table (blue, green, red, 0)
//   pixel offset  stride x rows rows of the frame's indices, the top row last, each padded
//                               to a multiple of 4 bytes
void WriteIndexBitmap(const std::string& Name, TGIFSubImage& Frame) {
    TGIFColorMap& Map = Frame.EffectiveMap();
    const int32_t W = Frame.Width(), H = Frame.Height();
    const int32_t Colors = Map.Count();
    if (Colors == 0) throw EInvalidGraphic("The frame has no color map, local or global");
    // A frame of no pixels is tolerated in a GIF, but a BMP cannot hold it.
    if (W <= 0 || H <= 0)
        throw EInvalidGraphic(
            Format("The frame is %d x %d pixels: there is nothing to write", W, H));
    const uint32_t Stride = (static_cast<uint32_t>(W) + 3) & ~3u;
    const uint32_t PixelOffset = 14 + 40 + 4 * static_cast<uint32_t>(Colors);
    const uint64_t FileSize = PixelOffset + uint64_t{Stride} * static_cast<uint32_t>(H);
    if (FileSize > 0xFFFFFFFFu)
        throw EInvalidGraphic(Format("A BMP of the %d x %d frame would be %llu bytes, more than "
                                     "its 32-bit size field holds",
                                     W, H, static_cast<unsigned long long>(FileSize)));
    Frame.EnsurePixels();
    BITMAPINFOHEADER Info;
    Info.biWidth = W;
    Info.biHeight = H;
    Info.biBitCount = 8;
    Info.biSizeImage = Stride * static_cast<uint32_t>(H);
    Info.biClrUsed = static_cast<uint32_t>(Colors);
    std::vector<RGBQUAD> Table(static_cast<size_t>(Colors));
    const uint8_t* T = Map.Triples();
    for (RGBQUAD& Q : Table) {
        Q = {T[2], T[1], T[0], 0};
        T += 3;
    }
    const std::vector<uint8_t> Head = MakeBMPHeaders(Info, Table, uint64_t{Stride} * H);
    TAtomicFileStream File(Name);
    File.WriteBuffer(Head.data(), static_cast<int64_t>(Head.size()));
    std::vector<uint8_t> Row(Stride, 0);
    for (int32_t Y = H - 1; Y >= 0; --Y) {
        std::memcpy(Row.data(), Frame.RowPointer(Y), static_cast<size_t>(W));
        File.WriteBuffer(Row.data(), Stride);
    }
    File.Commit();
}

} // namespace

int RunExtract(TArguments& Args) {
    std::string Input, Output;
    int FrameIndex = -1;
    while (!Args.AtEnd()) {
        bool IsOption;
        std::string A = Args.Next(IsOption);
        if (!IsOption) {
            if (A.empty()) continue;
            if (!Input.empty()) throw TUsageError{"extract: one GIF at a time"};
            Input = A;
        } else if (A == "-h" || A == "--help") {
            std::fputs(HelpText, stdout);
            return ExitOk;
        } else if (A == "--frame" || A == "-f") {
            FrameIndex = ParseInt(A, Args.Value(A), 0, 1 << 30);
        } else if (A == "-o" || A == "--output") {
            Output = Args.Value(A);
        } else {
            throw TUsageError{"extract: unknown option " + A};
        }
    }
    if (Input.empty()) throw TUsageError{"extract: no GIF given"};
    if (FrameIndex < 0) throw TUsageError{"extract: --frame N is required"};
    if (Output.empty()) throw TUsageError{"extract: -o OUT.bmp is required"};
    try {
        TGIFImage GIF;
        GIF.LoadFromFile(Input);
        const int Count = GIF.Frames().Count();
        if (FrameIndex >= Count)
            throw EInvalidGraphic(Format("There is no frame %d: the GIF has %d frame%s (from 0)",
                                         FrameIndex, Count, Count == 1 ? "" : "s"));
        WriteIndexBitmap(Output, *GIF.Frames().FrameAt(FrameIndex));
    } catch (const std::exception& E) {
        PrintFileError(Input, E.what());
        return ExitFailed;
    }
    return ExitOk;
}

} // namespace mv::cli
