#include "convert/PictureFiles.h"

#include "gif/GIFImage.h"
#include "platform/core/SysUtils.h"
#include "platform/formats/Jpeg.h"

#include <filesystem>
#include <memory>

namespace mv {

void OpenPicture(TPicture& Picture, const std::string& FileName, const TPictureWarning& OnWarning,
                 bool Decode) {
    // A directory has no extension to pick a format by; say what it is instead.
    std::error_code Code;
    const std::filesystem::file_status Status = std::filesystem::status(FileName, Code);
    if (std::filesystem::is_directory(Status))
        throw EFOpenError(Format("\"%s\" is a directory, not a picture", FileName.c_str()));
    std::string Ext = ExtractFileExt(FileName);
    if (!Ext.empty() && Ext[0] == '.') Ext.erase(0, 1);
    TGraphicClass Class = TPicture::FindExtension(Ext);
    if (!Class) throw EInvalidGraphic(Format("Unknown picture file extension (.%s)", Ext.c_str()));
    // Every reader would say something of its own about a file of no bytes at all.
    if (std::filesystem::is_regular_file(Status) &&
        std::filesystem::file_size(FileName, Code) == 0 && !Code)
        throw EInvalidGraphic(
            Format("%s is an empty file (0 bytes)", ExtractFileName(FileName).c_str()));

    std::unique_ptr<TGraphic> Graphic = Class->Create();
    Graphic->OnProgress = [&Picture](TObject* Sender, TProgressStage Stage, uint8_t Percent,
                                     bool Redraw, const TRect& R, const std::string& Msg) {
        Picture.Progress(Sender, Stage, Percent, Redraw, R, Msg);
    };
    // The GIF reader's warnings are gathered while it reads and passed on once it is done.
    std::vector<std::string> Warnings;
    auto* GIF = dynamic_cast<TGIFImage*>(Graphic.get());
    if (GIF)
        GIF->OnWarningReport = [&Warnings](TObject*, uint8_t, const std::string& Message) {
            Warnings.push_back(Message);
        };
    Graphic->LoadFromFile(FileName);
    if (GIF) GIF->OnWarningReport = nullptr;
    if (Graphic->Empty())
        throw EInvalidGraphic(Format("%s holds no picture", ExtractFileName(FileName).c_str()));
    if (Decode) {
        if (auto* J = dynamic_cast<TJPEGImage*>(Graphic.get())) {
            J->Bitmap(); // raises when the data cannot be decoded at all
            for (const std::string& W : DecodeWarnings(J)) Warnings.push_back(W);
        }
    }
    Picture.TakeGraphic(std::move(Graphic));
    if (OnWarning)
        for (const std::string& W : Warnings) OnWarning(W);
}

std::vector<std::string> DecodeWarnings(TGraphic* Graphic) {
    auto* J = dynamic_cast<TJPEGImage*>(Graphic);
    if (!J || !J->Decoded()) return {};
    return J->WarningTexts();
}

std::string SealFileName(const std::string& Text) {
    std::string Name = Text;
    for (char& C : Name) {
        const auto U = static_cast<unsigned char>(C);
        if (C == '/' || C == '\\' || U < 0x20 || U == 0x7F) C = '_';
    }
    const std::string Ext = ExtractFileExt(Name);
    if (Ext.size() > 1 && TPicture::FindExtension(Ext.substr(1)))
        return ChangeFileExt(Name, ".gif");
    return Name + ".gif";
}

} // namespace mv
