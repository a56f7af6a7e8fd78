// The graphic framework: graphic classes and TGraphic's common behaviour.
#include "platform/graphics/Graphic.h"

#include "platform/core/SysUtils.h"

namespace mv {

// ---------------------------------------------------------------------------
// Graphic classes

std::unique_ptr<TGraphic> TGraphicClassInfo::Create() const {
    // GraphicClassOf gives a factory only to non-abstract classes, so creating an abstract class
    // such as TGraphic raises EInvalidGraphicOperation with its name instead of calling a null
    // pointer.
    if (!Factory)
        throw EInvalidGraphicOperation(Format("Cannot create an instance of %s", Name.c_str()));
    return Factory();
}

bool TGraphicClassInfo::InheritsFrom(const TGraphicClassInfo* Other) const {
    if (!Other) return false;
    if (Other == this) return true;
    // An abstract class has no instance to ask, so it inherits only from itself. Every other
    // answer builds and discards a throwaway instance, so each call costs one construction.
    if (!Factory) return false;
    // An instance tells which classes it belongs to.
    std::unique_ptr<TGraphic> G = Factory();
    return Other->IsInstance(G.get());
}

// ---------------------------------------------------------------------------
// TGraphic

void TGraphic::SetTransparent(bool Value) {
    // Setting the same value changes nothing and fires no OnChange.
    if (Value == FTransparent) return;
    FTransparent = Value;
    Changed(this);
}

void TGraphic::LoadFromFile(const std::string& FileName) {
    TFileStream Stream(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(Stream);
}

void TGraphic::SaveToFile(const std::string& FileName) {
    TAtomicFileStream Stream(FileName);
    SaveToStream(Stream);
    // Commit is reached only when SaveToStream returns, so an exception skips it.
    Stream.Commit();
}

bool TGraphic::Equals(TGraphic* Graphic) {
    if (Graphic == this) return true;
    // Graphics of different classes are never equal, even when they would save the same bytes.
    if (!Graphic || Graphic->ClassType() != ClassType()) return false;
    // Empty graphics are compared without saving. Two empty ones are equal, and one empty against
    // one full is not.
    if (Empty() || Graphic->Empty()) return Empty() && Graphic->Empty();
    TMemoryStream A, B;
    SaveToStream(A);
    Graphic->SaveToStream(B);
    return A.Bytes() == B.Bytes();
}

void TGraphic::Changed(TObject*) {
    if (OnChange) OnChange(this);
}

void TGraphic::Progress(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                        const TRect& R, const std::string& Msg) {
    if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

} // namespace mv
