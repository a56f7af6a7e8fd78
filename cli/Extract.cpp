// morvellan-cli extract: one frame's color indices with the frame's colors, as an 8-bit
// paletted PNG or an 8-bit BMP.
#include "cli/Cli.h"

#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"
#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/formats/Bmp.h"
#include "platform/formats/PngWriter.h"

#include <algorithm>
#include <cstring>

namespace mv::cli {

namespace {

// The colors a frame's indices are written with: its effective color map, padded with black
// up to the largest index it uses; a frame without any color map gets a grey ramp over the
// indices it uses. What was made up is said in Warnings.
std::vector<TPngColor> FrameColors(TGIFSubImage& Frame, int FrameIndex,
                                   std::vector<std::string>& Warnings) {
    const TGIFColorMap& Map = Frame.EffectiveMap();
    const int32_t Count = Map.Count();
    int Largest = 0;
    for (int32_t i = 0; i < Frame.IndexSize(); ++i)
        Largest = std::max<int>(Largest, Frame.IndexData()[i]);
    std::vector<TPngColor> Colors;
    if (Count == 0) {
        const int Levels = std::max(Largest + 1, 2);
        for (int i = 0; i < Levels; ++i) {
            const auto V = static_cast<uint8_t>(i * 255 / (Levels - 1));
            Colors.push_back({V, V, V});
        }
        Warnings.push_back(Format("frame %d has no color map, local or global: written with a "
                                  "grey ramp of %d levels",
                                  FrameIndex, Levels));
        return Colors;
    }
    const uint8_t* T = Map.Triples();
    for (int32_t i = 0; i < Count; ++i, T += 3) Colors.push_back({T[0], T[1], T[2]});
    if (Largest >= Count) {
        Colors.resize(static_cast<size_t>(Largest) + 1);
        Warnings.push_back(Format("frame %d uses indices up to %d but has %d colors: the ones "
                                  "beyond are written black",
                                  FrameIndex, Largest, Count));
    }
    return Colors;
}

// The BMP written:
//   offset        size          field
//   0             14            BITMAPFILEHEADER: "BM", file size, 0, 0, pixel offset
//   14            40            BITMAPINFOHEADER: 40, width, height (> 0: bottom-up), 1 plane,
//                               8 bits, BI_RGB, image size, 0, 0, colors used = colors,
//                               colors important = 0
//   54            4 x colors    color table (blue, green, red, 0)
//   pixel offset  stride x rows rows of the frame's indices, the top row last, each padded
//                               to a multiple of 4 bytes
void WriteIndexBitmap(const std::string& Name, TGIFSubImage& Frame,
                      const std::vector<TPngColor>& Colors) {
    const int32_t W = Frame.Width(), H = Frame.Height();
    const uint32_t Stride = (static_cast<uint32_t>(W) + 3) & ~3u;
    const uint32_t PixelOffset = 14 + 40 + 4 * static_cast<uint32_t>(Colors.size());
    const uint64_t FileSize = PixelOffset + uint64_t{Stride} * static_cast<uint32_t>(H);
    if (FileSize > 0xFFFFFFFFu)
        throw EInvalidGraphic(Format("A BMP of the %d x %d frame would be %llu bytes, more than "
                                     "its 32-bit size field holds",
                                     W, H, static_cast<unsigned long long>(FileSize)));
    BITMAPINFOHEADER Info;
    Info.biWidth = W;
    Info.biHeight = H;
    Info.biBitCount = 8;
    Info.biSizeImage = Stride * static_cast<uint32_t>(H);
    Info.biClrUsed = static_cast<uint32_t>(Colors.size());
    std::vector<RGBQUAD> Table;
    for (const TPngColor& C : Colors) Table.push_back({C.Blue, C.Green, C.Red, 0});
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

// An 8-bit paletted PNG of the indices; the frame's transparent index, when it has one inside
// the colors, is transparent.
void WriteIndexPng(const std::string& Name, TGIFSubImage& Frame,
                   const std::vector<TPngColor>& Colors) {
    int Transparent = -1;
    if (const TGIFGraphicControlExtension* Control = Frame.ControlExtension())
        if (Control->UsesTransparency()) Transparent = Control->TransparentSlot();
    const std::vector<uint8_t> Png =
        EncodePngIndexed(Frame.IndexData(), Frame.Width(), Frame.Height(),
                         static_cast<size_t>(Frame.Width()), Colors, Transparent);
    TAtomicFileStream File(Name);
    File.WriteBuffer(Png.data(), static_cast<int64_t>(Png.size()));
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
    if (Output.empty()) throw TUsageError{"extract: -o OUT.png or -o OUT.bmp is required"};
    const std::string Kind = LowerCase(ExtractFileExt(Output));
    if (Kind != ".png" && Kind != ".bmp")
        throw TUsageError{"extract: -o names a .png or a .bmp file, not \"" + Output + "\""};
    try {
        if (SameFile(Input, Output))
            throw EInvalidGraphic(
                Format("The output %s would write over the GIF itself", Output.c_str()));
        TGIFImage GIF;
        LoadGIFFile(GIF, Input, false);
        const int Count = GIF.Frames().Count();
        if (FrameIndex >= Count)
            throw EInvalidGraphic(Format("There is no frame %d: the GIF has %d frame%s (from 0)",
                                         FrameIndex, Count, Count == 1 ? "" : "s"));
        TGIFSubImage& Frame = *GIF.Frames().FrameAt(FrameIndex);
        // A frame of no pixels is tolerated in a GIF, but neither format can hold it.
        if (Frame.Width() == 0 || Frame.Height() == 0)
            throw EInvalidGraphic(Format("The frame is %d x %d pixels: there is nothing to write",
                                         Frame.Width(), Frame.Height()));
        Frame.EnsurePixels();
        std::vector<std::string> Warnings;
        const std::vector<TPngColor> Colors = FrameColors(Frame, FrameIndex, Warnings);
        if (Kind == ".png")
            WriteIndexPng(Output, Frame, Colors);
        else
            WriteIndexBitmap(Output, Frame, Colors);
        for (const std::string& W : Warnings) PrintFileWarning(Input, W);
    } catch (const std::exception& E) {
        PrintFileError(Input, E.what());
        return ExitFailed;
    }
    return ExitOk;
}

} // namespace mv::cli
