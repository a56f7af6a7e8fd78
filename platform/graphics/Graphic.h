// The graphic framework: graphic classes (a name and a virtual constructor) and TGraphic, the
// base of every picture a canvas draws and a picture holder loads, saves and copies.
#pragma once

#include "platform/core/Classes.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Handle.h"
#include "platform/graphics/Palette.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace mv {

class TCanvas;
class TGraphic;
class TBitmap;

// The description of a graphic class: its name and its virtual constructor.
struct TGraphicClassInfo {
    std::string Name;
    std::unique_ptr<TGraphic> (*Factory)() = nullptr; // null for abstract classes
    bool (*IsInstance)(const TGraphic*) = nullptr;    // the object is of this class or derived
    std::unique_ptr<TGraphic> Create() const;
    // Whether this class is Other or derived from it.
    bool InheritsFrom(const TGraphicClassInfo* Other) const;
};
using TGraphicClass = const TGraphicClassInfo*;

template <class T> TGraphicClass GraphicClassOf(const char* Name) {
    static const TGraphicClassInfo Info = [Name] {
        TGraphicClassInfo I;
        I.Name = Name;
        if constexpr (!std::is_abstract_v<T>)
            I.Factory = []() -> std::unique_ptr<TGraphic> { return std::make_unique<T>(); };
        I.IsInstance = [](const TGraphic* G) { return dynamic_cast<const T*>(G) != nullptr; };
        return I;
    }();
    return &Info;
}

// Declares ClassName and ClassType of a graphic class.
#define MV_GRAPHIC_CLASS(Name)                                                                     \
    std::string ClassName() const override {                                                       \
        return #Name;                                                                              \
    }                                                                                              \
    ::mv::TGraphicClass ClassType() const override {                                               \
        return ClassInfo();                                                                        \
    }                                                                                              \
    static ::mv::TGraphicClass ClassInfo() {                                                       \
        return ::mv::GraphicClassOf<Name>(#Name);                                                  \
    }

enum TProgressStage : uint8_t { psStarting = 0, psRunning = 1, psEnding = 2 };
using TProgressEvent =
    std::function<void(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                       const TRect& R, const std::string& Msg)>;

// A picture that a canvas can draw and a picture holder can load, save and copy.
class TGraphic : public TPersistent {
public:
    TGraphic() = default;
    ~TGraphic() override = default;
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;
    std::string ClassName() const override { return "TGraphic"; }
    virtual TGraphicClass ClassType() const = 0;
    static TGraphicClass ClassInfo() { return GraphicClassOf<TGraphic>("TGraphic"); }

    // Draws the picture stretched into Rect.
    virtual void Draw(TCanvas& ACanvas, const TRect& Rect) = 0;
    virtual bool GetEmpty() const = 0;
    virtual int32_t GetWidth() const = 0;
    virtual int32_t GetHeight() const = 0;
    virtual void SetWidth(int32_t Value) = 0;
    virtual void SetHeight(int32_t Value) = 0;
    virtual HPALETTE GetPalette() { return nullptr; }
    virtual void SetPalette(HPALETTE Value) { (void)Value; }
    virtual bool GetTransparent() const { return FTransparent; }
    virtual void SetTransparent(bool Value);

    bool Empty() const { return GetEmpty(); }
    int32_t Width() const { return GetWidth(); }
    int32_t Height() const { return GetHeight(); }
    HPALETTE Palette() { return GetPalette(); }
    bool Transparent() const { return GetTransparent(); }

    virtual void LoadFromStream(TStream& Stream) = 0;
    virtual void SaveToStream(TStream& Stream) = 0;
    // Opens the file (read, writers denied) and loads from it.
    virtual void LoadFromFile(const std::string& FileName);
    // Writes into a temporary file beside FileName and renames it over FileName when done,
    // so a failure leaves what was there.
    virtual void SaveToFile(const std::string& FileName);
    // What a component stores for the graphic: by default exactly the stream form.
    virtual void ReadData(TStream& Stream) { LoadFromStream(Stream); }
    virtual void WriteData(TStream& Stream) { SaveToStream(Stream); }
    virtual void LoadFromClipboardFormat(uint32_t AFormat, THandle AData, HPALETTE APalette) = 0;
    virtual void SaveToClipboardFormat(uint32_t& AFormat, THandle& AData, HPALETTE& APalette) = 0;

    // True when Graphic is of the same class and both are empty or save the same bytes.
    virtual bool Equals(TGraphic* Graphic);

    // Calls OnChange when set.
    virtual void Changed(TObject* Sender);
    // Calls OnProgress when set.
    virtual void Progress(TObject* Sender, TProgressStage Stage, uint8_t PercentDone,
                          bool RedrawNow, const TRect& R, const std::string& Msg);

    bool PaletteModified() const { return FPaletteModified; }
    void SetPaletteModified(bool Value) { FPaletteModified = Value; }

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

protected:
    bool FTransparent = false;
    bool FPaletteModified = false;
};

} // namespace mv
