// Animations built in memory for the optimization and shown-frame tests: frames from rows of
// index letters, with their maps and graphic control blocks; and the show an image plays, as
// the painter shows it, for comparing two images frame by frame.
#pragma once

#include "gif/GIFImage.h"
#include "gif/render/GIFShownFrames.h"
#include "platform/core/Classes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace mv::test {

// One frame: its rectangle, its pixels as index letters ('0'..'9', then 'a'..'z' for 10 and
// up), row after row; Fill repeats the last letter over the rest.
struct TFrameSpec {
    uint16_t Left, Top, Width, Height;
    std::string Pixels;
    int Transparent; // transparent index, -1 for none
    int Disposal;    // -1: no graphic control extension (unless transparency or delay)
    int Delay;
    std::vector<TColor> Local; // local map entries
    int Loop;                  // loop count of a looping extension on this frame, -1: none
    std::string Comment;       // a comment extension when not empty

    TFrameSpec(uint16_t ALeft = 0, uint16_t ATop = 0, uint16_t AWidth = 1, uint16_t AHeight = 1,
               std::string APixels = "0", int ATransparent = -1, int ADisposal = -1, int ADelay = 0,
               std::vector<TColor> ALocal = {}, int ALoop = -1, std::string AComment = "")
        : Left(ALeft), Top(ATop), Width(AWidth), Height(AHeight), Pixels(std::move(APixels)),
          Transparent(ATransparent), Disposal(ADisposal), Delay(ADelay), Local(std::move(ALocal)),
          Loop(ALoop), Comment(std::move(AComment)) {}
};

inline uint8_t IndexOf(char C) {
    return static_cast<uint8_t>(C <= '9' ? C - '0' : C - 'a' + 10);
}

// A frame's extensions in the order our writers use: a looping extension (Loop >= 0), a
// comment (when not empty), and a graphic control block when there is a disposal, a
// transparent index or a delay.
inline void AddFrameExtensions(TGIFSubImage& F, int Loop, const std::string& Comment, int Disposal,
                               int Transparent, int Delay) {
    if (Loop >= 0) {
        auto Extension = std::make_unique<TGIFAppExtNSLoop>(&F);
        Extension->FLoopCount = static_cast<uint16_t>(Loop);
        F.ExtensionList().Append(std::move(Extension));
    }
    if (!Comment.empty()) {
        auto Extension = std::make_unique<TGIFCommentExtension>(&F);
        Extension->FLines.Add(Comment);
        F.ExtensionList().Append(std::move(Extension));
    }
    if (Disposal >= 0 || Transparent >= 0 || Delay > 0) {
        auto Control = std::make_unique<TGIFGraphicControlExtension>(&F);
        Control->SetDisposalMode(static_cast<TFrameDisposal>(std::max(Disposal, 0)));
        Control->SetDelayHundredths(static_cast<uint16_t>(Delay));
        if (Transparent >= 0) {
            Control->SetUsesTransparency(true);
            Control->SetTransparentSlot(static_cast<uint8_t>(Transparent));
        }
        F.ExtensionList().Append(std::move(Control));
    }
}

inline void AddFrameTo(TGIFImage& Image, const TFrameSpec& S) {
    auto F = std::make_unique<TGIFSubImage>(&Image);
    F->Place(S.Left, S.Top, S.Width, S.Height);
    for (TColor C : S.Local) F->LocalMap().Append(C);
    const size_t N = static_cast<size_t>(S.Width) * S.Height;
    for (size_t i = 0; i < N && !S.Pixels.empty(); ++i)
        F->IndexData()[i] = IndexOf(S.Pixels[std::min(i, S.Pixels.size() - 1)]);
    AddFrameExtensions(*F, S.Loop, S.Comment, S.Disposal, S.Transparent, S.Delay);
    Image.AddFrame(std::move(F));
}

// An image of W x H with the global map Global and the frames.
inline std::unique_ptr<TGIFImage> MakeAnimation(uint16_t W, uint16_t H,
                                                const std::vector<TColor>& Global,
                                                const std::vector<TFrameSpec>& Frames) {
    auto Image = std::make_unique<TGIFImage>();
    Image->SetWidth(W);
    Image->SetHeight(H);
    for (TColor C : Global) Image->ScreenColorMap().Append(C);
    for (const TFrameSpec& S : Frames) AddFrameTo(*Image, S);
    return Image;
}

// The image written and read again.
inline std::unique_ptr<TGIFImage> Reloaded(TGIFImage& Image) {
    TMemoryStream Stream;
    Image.SaveToStream(Stream);
    Stream.SetPosition(0);
    auto Copy = std::make_unique<TGIFImage>();
    Copy->LoadFromStream(Stream);
    return Copy;
}

// A picture on the screen and how long it stays there.
struct TScene {
    std::vector<uint8_t> RGBA;
    int32_t Delay;
    bool operator==(const TScene&) const = default;
};

// A scene as text for failure messages: its delay, then each pixel as RRGGBB ("......" where
// the screen shows what lay under the image), rows separated by '/'.
inline void PrintTo(const TScene& S, std::ostream* Out) {
    *Out << "delay " << S.Delay << ":";
    for (size_t i = 0; i + 3 < S.RGBA.size(); i += 4) {
        char Hex[8] = "......";
        if (S.RGBA[i + 3])
            std::snprintf(Hex, sizeof Hex, "%02X%02X%02X", S.RGBA[i], S.RGBA[i + 1], S.RGBA[i + 2]);
        *Out << ' ' << Hex;
    }
}

// The frames of an image as text for failure messages.
inline std::string Describe(TGIFImage& Image) {
    std::string Out;
    for (int f = 0; f < Image.Frames().Count(); ++f) {
        TGIFSubImage& F = *Image.Frames().FrameAt(f);
        char Line[160];
        const TGIFGraphicControlExtension* C = F.ControlExtension();
        std::snprintf(
            Line, sizeof Line,
            "frame %d at %d,%d %dx%d local %d transparent %d disposal %d delay %d ext %d:", f,
            F.Left(), F.Top(), F.Width(), F.Height(), F.LocalMap().Count(),
            F.HasTransparency() && C ? C->TransparentSlot() : -1, C ? C->DisposalMode() : -1,
            C ? C->DelayHundredths() : -1, F.ExtensionList().Count());
        Out += Line;
        for (int32_t i = 0; i < F.IndexSize(); ++i) Out += ' ' + std::to_string(F.IndexData()[i]);
        Out += '\n';
    }
    return Out;
}

// What the image shows over up to Passes passes: consecutive equal pictures are one scene,
// their delays added up. A show of one scene is a still picture: its delay says nothing.
inline std::vector<TScene> ShowOf(TGIFImage& Image, int Passes = 2) {
    std::vector<TScene> Show;
    PlayShownFrames(Image, Passes, [&](const TShownFrame& F) {
        if (!Show.empty() && Show.back().RGBA == F.RGBA)
            Show.back().Delay += F.Delay;
        else
            Show.push_back({F.RGBA, F.Delay});
        return true;
    });
    if (Show.size() == 1) Show[0].Delay = 0;
    return Show;
}

} // namespace mv::test
