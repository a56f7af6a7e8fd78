// TPicture: holds one graphic of any registered class, with the file and clipboard format
// registries and the open-dialog filter built from them.
#pragma once

#include "platform/formats/Bitmap.h"
#include "platform/graphics/Graphic.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mv {

// Positions of the platform's own formats among the registered ones, whatever order their
// units start in: wmf, emf, ico, bmp, then everything the application registers.
enum TPlatformFormatSlot : int { fsMetafile = 0, fsEnhMetafile = 1, fsIcon = 2, fsBitmap = 3 };

// Holds one graphic of any registered class.
class TPicture : public TPersistent {
public:
    TPicture();
    ~TPicture() override;
    std::string ClassName() const override { return "TPicture"; }
    void Assign(TPersistent* Source) override;
    void AssignTo(TPersistent* Dest) override;

    TGraphic* Graphic() const { return FGraphic.get(); }
    // A copy of Value (of Value's class) becomes the graphic; null empties the picture.
    void SetGraphic(TGraphic* Value);
    // Value itself becomes the graphic.
    void TakeGraphic(std::unique_ptr<TGraphic> Value);
    // The graphic as a bitmap: a graphic of another class is replaced by an empty TBitmap.
    TBitmap* Bitmap();
    int32_t Width() const;
    int32_t Height() const;

    // Picks the class by the file's extension (case-insensitive), loads the file into a new
    // graphic of it and, only on success, replaces the graphic. An extension that is not
    // registered raises EInvalidGraphic "Unknown picture file extension (.ext)".
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);
    void LoadFromClipboardFormat(uint32_t AFormat, THandle AData, HPALETTE APalette);
    void SaveToClipboardFormat(uint32_t& AFormat, THandle& AData, HPALETTE& APalette);
    static bool SupportsClipboardFormat(uint32_t AFormat);

    // Registers a file extension (without the dot; kept in lower case) for a class.
    static void RegisterFileFormat(const std::string& AExtension, const std::string& ADescription,
                                   TGraphicClass AGraphicClass);
    // The platform's own formats, kept at their slot's position (see TPlatformFormatSlot).
    static void RegisterPlatformFileFormat(TPlatformFormatSlot Slot, const std::string& AExtension,
                                           const std::string& ADescription,
                                           TGraphicClass AGraphicClass);
    static void RegisterClipboardFormat(uint32_t AFormat, TGraphicClass AGraphicClass);
    // Removes every file and clipboard format registered for the class.
    static void UnregisterGraphicClass(TGraphicClass AClass);

    struct TFileFormat {
        std::string Extension;
        std::string Description;
        TGraphicClass GraphicClass;
    };
    // The registered formats, most recent first.
    static std::vector<TFileFormat> FileFormats();
    // The class registered for an extension (without the dot, any case), or null.
    static TGraphicClass FindExtension(const std::string& AExtension);
    static TGraphicClass FindClipboardFormat(uint32_t AFormat);

    virtual void Changed(TObject* Sender);
    virtual void Progress(TObject* Sender, TProgressStage Stage, uint8_t PercentDone,
                          bool RedrawNow, const TRect& R, const std::string& Msg);
    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

private:
    void Attach(std::unique_ptr<TGraphic> Value);
    std::unique_ptr<TGraphic> FGraphic;
};

// The open-dialog filter of the classes derived from GraphicClass (all formats for
// TGraphic::ClassInfo()): "All (*.a;*.b)|*.a;*.b|Description (*.a)|*.a|...", most recently
// registered format first.
std::string GraphicFilter(TGraphicClass GraphicClass);
// The extension of the first format of the class ("bmp"), "" when none.
std::string GraphicExtension(TGraphicClass GraphicClass);

} // namespace mv
