// TPicture with its file and clipboard format registries, and the open-dialog filter. The
// platform's icon and bitmap formats are registered here at start-up, so they are there whenever
// TPicture is linked in.
#include "platform/formats/Picture.h"

#include "platform/core/SysUtils.h"
#include "platform/formats/Icon.h"
#include "platform/formats/Metafile.h"

#include <algorithm>
#include <mutex>

namespace mv {

// ---------------------------------------------------------------------------
// Registries

namespace {

// Slot holds the TPlatformFormatSlot value for platform formats and -1 for application formats;
// AddFileFormat uses it to decide where the entry goes.
struct TFormatEntry {
    TPicture::TFileFormat Format;
    int Slot; // platform slot, or -1 for formats the application registers
};

// One lock guards both lists. Files keeps platform entries sorted by slot at the front and
// application entries after them in registration order. Clipboard keeps the newest registration
// first.
struct TRegistry {
    std::mutex Lock;
    std::vector<TFormatEntry> Files; // in registration order
    std::vector<std::pair<uint32_t, TGraphicClass>> Clipboard;
};

// The function-local static is built on first use, so registrations from other units' start-up
// code work whatever order those units initialise in.
TRegistry& Registry() {
    static TRegistry R;
    return R;
}

void AddFileFormat(const std::string& Ext, const std::string& Desc, TGraphicClass Class, int Slot) {
    if (!Class) throw EInvalidGraphicOperation("No graphic class given for the file format");
    TRegistry& R = Registry();
    std::lock_guard<std::mutex> G(R.Lock);
    // The extension is stored in lower case, so FindExtension can compare after lowercasing its
    // own argument.
    TFormatEntry E{{LowerCase(Ext), Desc, Class}, Slot};
    if (Slot < 0) {
        R.Files.push_back(std::move(E));
        return;
    }
    // Platform formats come first, in slot order, whenever their units start.
    auto It = R.Files.begin();
    while (It != R.Files.end() && It->Slot >= 0 && It->Slot <= Slot) ++It;
    R.Files.insert(It, std::move(E));
}

} // namespace

void TPicture::RegisterFileFormat(const std::string& AExtension, const std::string& ADescription,
                                  TGraphicClass AGraphicClass) {
    AddFileFormat(AExtension, ADescription, AGraphicClass, -1);
}

void TPicture::RegisterPlatformFileFormat(TPlatformFormatSlot Slot, const std::string& AExtension,
                                          const std::string& ADescription,
                                          TGraphicClass AGraphicClass) {
    AddFileFormat(AExtension, ADescription, AGraphicClass, static_cast<int>(Slot));
}

void TPicture::RegisterClipboardFormat(uint32_t AFormat, TGraphicClass AGraphicClass) {
    TRegistry& R = Registry();
    std::lock_guard<std::mutex> G(R.Lock);
    // Prepending makes the newest registration for a format the one that FindClipboardFormat
    // returns.
    R.Clipboard.insert(R.Clipboard.begin(), {AFormat, AGraphicClass});
}

void TPicture::UnregisterGraphicClass(TGraphicClass AClass) {
    TRegistry& R = Registry();
    std::lock_guard<std::mutex> G(R.Lock);
    std::erase_if(R.Files, [&](const TFormatEntry& E) { return E.Format.GraphicClass == AClass; });
    std::erase_if(R.Clipboard, [&](const auto& E) { return E.second == AClass; });
}

std::vector<TPicture::TFileFormat> TPicture::FileFormats() {
    TRegistry& R = Registry();
    std::lock_guard<std::mutex> G(R.Lock);
    std::vector<TFileFormat> Out;
    // Storage order is reversed here, so application formats come before platform ones, and the
    // platform ones come out as bmp, ico, emf, wmf. A copy is returned, so callers iterate without
    // holding the lock.
    for (auto It = R.Files.rbegin(); It != R.Files.rend(); ++It) Out.push_back(It->Format);
    return Out;
}

TGraphicClass TPicture::FindExtension(const std::string& AExtension) {
    std::string Ext = LowerCase(AExtension);
    // The first match in FileFormats order wins, so an application format registered for a
    // platform extension shadows the platform class.
    for (const TFileFormat& F : FileFormats())
        if (F.Extension == Ext) return F.GraphicClass;
    return nullptr;
}

TGraphicClass TPicture::FindClipboardFormat(uint32_t AFormat) {
    TRegistry& R = Registry();
    std::lock_guard<std::mutex> G(R.Lock);
    for (const auto& E : R.Clipboard)
        if (E.first == AFormat) return E.second;
    return nullptr;
}

bool TPicture::SupportsClipboardFormat(uint32_t AFormat) {
    return FindClipboardFormat(AFormat) != nullptr;
}

std::string GraphicFilter(TGraphicClass GraphicClass) {
    std::string All, Entries;
    for (const TPicture::TFileFormat& F : TPicture::FileFormats()) {
        // A null class or TGraphic itself keeps every format; any other class keeps only formats
        // whose class derives from it.
        if (GraphicClass && GraphicClass != TGraphic::ClassInfo() &&
            !F.GraphicClass->InheritsFrom(GraphicClass))
            continue;
        std::string Pattern = "*." + F.Extension;
        if (!All.empty()) All += ";";
        All += Pattern;
        Entries += "|" + F.Description + " (" + Pattern + ")|" + Pattern;
    }
    // With bmp and ico registered, this gives "All (*.bmp;*.ico)|*.bmp;*.ico|Bitmaps
    // (*.bmp)|*.bmp|Icons (*.ico)|*.ico". When no format matches, the result is "All ()|".
    return "All (" + All + ")|" + All + Entries;
}

std::string GraphicExtension(TGraphicClass GraphicClass) {
    for (const TPicture::TFileFormat& F : TPicture::FileFormats())
        if (F.GraphicClass == GraphicClass) return F.Extension;
    return "";
}

// ---------------------------------------------------------------------------
// TPicture

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::Attach(std::unique_ptr<TGraphic> Value) {
    FGraphic = std::move(Value);
    if (FGraphic) {
        // The graphic's change and progress events are rerouted through this picture's Changed and
        // Progress, replacing whatever handlers the graphic had.
        FGraphic->OnChange = [this](TObject* Sender) { Changed(Sender); };
        FGraphic->OnProgress = [this](TObject* Sender, TProgressStage Stage, uint8_t Percent,
                                      bool Redraw, const TRect& R, const std::string& Msg) {
            Progress(Sender, Stage, Percent, Redraw, R, Msg);
        };
    }
}

void TPicture::SetGraphic(TGraphic* Value) {
    // Passing the current graphic does nothing and sends no notification. Otherwise a fresh object
    // of Value's class is created and filled by Assign, so Value stays with the caller, and if
    // Assign throws, the old graphic remains.
    if (Value == FGraphic.get()) return;
    std::unique_ptr<TGraphic> NewGraphic;
    if (Value) {
        NewGraphic = Value->ClassType()->Create();
        NewGraphic->Assign(Value);
    }
    Attach(std::move(NewGraphic));
    Changed(this);
}

void TPicture::TakeGraphic(std::unique_ptr<TGraphic> Value) {
    Attach(std::move(Value));
    Changed(this);
}

TBitmap* TPicture::Bitmap() {
    // A graphic of any other class, or no graphic, is destroyed and replaced by an empty TBitmap,
    // with a change notification.
    if (!dynamic_cast<TBitmap*>(FGraphic.get())) {
        Attach(std::make_unique<TBitmap>());
        Changed(this);
    }
    return static_cast<TBitmap*>(FGraphic.get());
}

int32_t TPicture::Width() const {
    return FGraphic ? FGraphic->Width() : 0;
}
int32_t TPicture::Height() const {
    return FGraphic ? FGraphic->Height() : 0;
}

void TPicture::LoadFromFile(const std::string& FileName) {
    std::string Ext = ExtractFileExt(FileName);
    // The leading dot from ExtractFileExt is dropped because registered extensions are stored
    // without it.
    if (!Ext.empty() && Ext[0] == '.') Ext.erase(0, 1);
    TGraphicClass Class = FindExtension(Ext);
    if (!Class) throw EInvalidGraphic(Format("Unknown picture file extension (.%s)", Ext.c_str()));
    std::unique_ptr<TGraphic> NewGraphic = Class->Create();
    // Only progress is hooked before loading, so the load reports progress but its change events
    // are not forwarded; Attach hooks both afterwards.
    NewGraphic->OnProgress = [this](TObject* Sender, TProgressStage Stage, uint8_t Percent,
                                    bool Redraw, const TRect& R, const std::string& Msg) {
        Progress(Sender, Stage, Percent, Redraw, R, Msg);
    };
    NewGraphic->LoadFromFile(FileName);
    // This line is reached only if LoadFromFile returned, so a failed load leaves the current
    // graphic in place.
    Attach(std::move(NewGraphic));
    Changed(this);
}

void TPicture::SaveToFile(const std::string& FileName) {
    if (FGraphic) FGraphic->SaveToFile(FileName);
}

void TPicture::LoadFromClipboardFormat(uint32_t AFormat, THandle AData, HPALETTE APalette) {
    TGraphicClass Class = FindClipboardFormat(AFormat);
    if (!Class) throw EInvalidGraphic("Unsupported clipboard format");
    std::unique_ptr<TGraphic> NewGraphic = Class->Create();
    // Follows the same pattern as LoadFromFile: the newest clipboard registration picks the class,
    // and the current graphic is replaced only after loading succeeds.
    NewGraphic->LoadFromClipboardFormat(AFormat, std::move(AData), std::move(APalette));
    Attach(std::move(NewGraphic));
    Changed(this);
}

void TPicture::SaveToClipboardFormat(uint32_t& AFormat, THandle& AData, HPALETTE& APalette) {
    if (FGraphic) FGraphic->SaveToClipboardFormat(AFormat, AData, APalette);
}

void TPicture::Assign(TPersistent* Source) {
    if (Source == nullptr) {
        SetGraphic(nullptr);
    } else if (auto* P = dynamic_cast<TPicture*>(Source)) {
        // A picture source has its graphic copied, and a source picture without a graphic empties
        // this one.
        SetGraphic(P->Graphic());
    } else if (auto* G = dynamic_cast<TGraphic*>(Source)) {
        SetGraphic(G);
    } else {
        TPersistent::Assign(Source);
    }
}

void TPicture::AssignTo(TPersistent* Dest) {
    // Fills a destination graphic from this picture's graphic. An empty picture, or a destination
    // of another kind, falls back to TPersistent::AssignTo.
    if (auto* G = dynamic_cast<TGraphic*>(Dest); G && FGraphic) {
        G->Assign(FGraphic.get());
        return;
    }
    TPersistent::AssignTo(Dest);
}

void TPicture::Changed(TObject*) {
    // Sender is ignored: OnChange always receives the picture, even when the change came from its
    // graphic.
    if (OnChange) OnChange(this);
}

void TPicture::Progress(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                        const TRect& R, const std::string& Msg) {
    if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

// ---------------------------------------------------------------------------
// Start-up: the platform's picture formats, in their slots wmf, emf, ico, bmp. They are all
// registered here, in the picture unit, so that any program that uses TPicture links every
// format (a static library drops a unit nobody refers to, and its start-up code with it).

namespace {
// The constructor of this static object runs when the unit is initialised. Both wmf and emf map to
// TMetafile, and their positions come from the slots, not from the order of these calls.
struct TBitmapRegistration {
    TBitmapRegistration() {
        TPicture::RegisterPlatformFileFormat(fsMetafile, "wmf", "Metafiles",
                                             TMetafile::ClassInfo());
        TPicture::RegisterPlatformFileFormat(fsEnhMetafile, "emf", "Enhanced Metafiles",
                                             TMetafile::ClassInfo());
        TPicture::RegisterClipboardFormat(CF_ENHMETAFILE, TMetafile::ClassInfo());
        TPicture::RegisterPlatformFileFormat(fsIcon, "ico", "Icons", TIcon::ClassInfo());
        TPicture::RegisterPlatformFileFormat(fsBitmap, "bmp", "Bitmaps", TBitmap::ClassInfo());
        TPicture::RegisterClipboardFormat(CF_BITMAP, TBitmap::ClassInfo());
    }
} BitmapRegistration;
} // namespace

} // namespace mv
