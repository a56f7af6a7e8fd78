// A GIF loaded from arbitrary bytes and played as the painter shows it: every frame composed on
// the logical screen with its disposal, transparency and position (frames may lie partly or
// wholly off the screen), for two passes, with the screen each disposal leaves; then drawn once
// onto a canvas as the window draws it. A clean error or the pictures; nothing else.
#include "FuzzSupport.h"
#include "gif/render/GIFShownFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace mv;
    TGIFImage Image;
    if (!fuzz::LoadGIFForWork(Image, Data, Size)) return 0;
    try {
        PlayShownFrames(
            Image, 2,
            [&](const TShownFrame& F) {
                const size_t Bytes = static_cast<size_t>(F.Width) * F.Height * 4;
                if (F.RGBA.size() != Bytes || F.NextRGBA.size() != Bytes) __builtin_trap();
                if (F.FrameIndex < 0 || F.FrameIndex >= Image.Frames().Count()) __builtin_trap();
                return true;
            },
            true);
    } catch (const Exception&) {
    }
    if (!Image.Empty() && Image.Width() > 0 && Image.Height() > 0) {
        TBitmap Target(std::min(Image.Width(), 64), std::min(Image.Height(), 64), pf24bit);
        try {
            Image.PaintOptions = Image.PaintOptions & ~(paThreaded | paAnimate);
            Target.Canvas().StretchDraw(TRect{0, 0, Target.Width(), Target.Height()}, &Image);
        } catch (const Exception&) {
        }
    }
    return 0;
}
