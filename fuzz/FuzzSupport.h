// What the fuzz targets share: the input as a memory stream, picking a graphic class by the
// file's content as the picture framework would by its extension, and the bounds a target keeps
// to so that one input stays quick under the sanitizers.
#pragma once

#include "gif/GIFImage.h"
#include "gif/codec/GIFLimits.h"
#include "platform/core/Classes.h"
#include "platform/formats/Bitmap.h"
#include "platform/formats/Icon.h"
#include "platform/formats/Jpeg.h"
#include "platform/formats/Metafile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace mv::fuzz {

// Pictures above this many pixels are read (their limit checks run) but not worked on further:
// the real limits allow hundreds of megapixels, which are bounded but slow under the sanitizers.
inline constexpr int64_t MaxWorkPixels = int64_t{1} << 20;

// The GIF reader's limits lowered the same way (the checks themselves still run).
inline void LowerGIFLimits() {
    GIFSizeLimits.MaxFramePixels = int64_t{1} << 22;
    GIFSizeLimits.MaxLoadPixelBytes = int64_t{1} << 23;
}

inline void ToStream(TMemoryStream& S, const uint8_t* Data, size_t Size) {
    if (Size > 0) S.Write(Data, static_cast<int64_t>(Size));
    S.SetPosition(0);
}

// Loads a GIF from fuzz data with the lowered limits, warnings silenced and the frames read
// before a failure kept (the programs show those). False when working on every frame would
// cost more than a few times MaxWorkPixels (each shown frame copies the whole screen).
inline bool LoadGIFForWork(TGIFImage& Image, const uint8_t* Data, size_t Size) {
    LowerGIFLimits();
    TMemoryStream In;
    ToStream(In, Data, Size);
    Image.OnWarningReport = [](TObject*, uint8_t, const std::string&) {};
    try {
        Image.LoadFromStream(In);
    } catch (const Exception&) {
    }
    const int64_t Screen = int64_t{Image.Width()} * Image.Height();
    return Screen * (Image.Frames().Count() + 1) <= MaxWorkPixels * 4;
}

// The formats a file of ours may be, told by their first bytes.
enum class TKind { Bitmap, Jpeg, Gif, Icon, Metafile, Unknown };

inline TKind SniffKind(const uint8_t* D, size_t N) {
    if (N >= 2 && D[0] == 'B' && D[1] == 'M') return TKind::Bitmap;
    if (N >= 2 && D[0] == 0xFF && D[1] == 0xD8) return TKind::Jpeg;
    if (N >= 3 && D[0] == 'G' && D[1] == 'I' && D[2] == 'F') return TKind::Gif;
    if (N >= 4 && D[0] == 0 && D[1] == 0 && (D[2] == 1 || D[2] == 2) && D[3] == 0)
        return TKind::Icon;
    // Placeable WMF key, a plain WMF header (type 1 or 2, 9 words), an EMF header record.
    if (N >= 4 && D[0] == 0xD7 && D[1] == 0xCD && D[2] == 0xC6 && D[3] == 0x9A)
        return TKind::Metafile;
    if (N >= 4 && (D[0] == 1 || D[0] == 2) && D[1] == 0 && D[2] == 9 && D[3] == 0)
        return TKind::Metafile;
    if (N >= 4 && D[0] == 1 && D[1] == 0 && D[2] == 0 && D[3] == 0) return TKind::Metafile;
    return TKind::Unknown;
}

inline std::unique_ptr<TGraphic> MakeGraphic(TKind Kind) {
    switch (Kind) {
    case TKind::Bitmap:
        return std::make_unique<TBitmap>();
    case TKind::Jpeg:
        return std::make_unique<TJPEGImage>();
    case TKind::Gif: {
        auto G = std::make_unique<TGIFImage>();
        G->OnWarningReport = [](TObject*, uint8_t, const std::string&) {};
        return G;
    }
    case TKind::Icon:
        return std::make_unique<TIcon>();
    case TKind::Metafile:
        return std::make_unique<TMetafile>();
    case TKind::Unknown:
        break;
    }
    return nullptr;
}

} // namespace mv::fuzz
