// Picture files as both programs meet them: opening one, with what its reader tolerates in
// damaged data reported as warnings, and the name a seal number gets as a GIF file.
#pragma once

#include "platform/formats/Picture.h"

#include <functional>
#include <string>
#include <vector>

namespace mv {

// A warning about damaged data in a picture (the picture is still used), in the reader's
// words: "Premature end of data", "Premature end of JPEG file".
using TPictureWarning = std::function<void(const std::string& Message)>;

// A warning of damaged input raised as a failure, where warnings are to fail the work
// (morvellan-cli --strict): its message is the warning's.
class EPictureWarning : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
    std::string ClassName() const override { return "EPictureWarning"; }
};

// Opens FileName into Picture as the picture framework does (the graphic's class by the
// file's extension; on any failure Picture keeps what it held), and refuses a file that holds
// no picture: a file of 0 bytes, or one that reads as an empty graphic, raises
// EInvalidGraphic. What the GIF reader tolerates in damaged data goes to OnWarning (may be
// null). With Decode, a picture that is decoded only when first needed (a JPEG) is decoded
// now, and its decoder's warnings go to OnWarning as well.
void OpenPicture(TPicture& Picture, const std::string& FileName, const TPictureWarning& OnWarning,
                 bool Decode);

// The warnings of a JPEG image's decode (none for other graphics, or one not decoded).
std::vector<std::string> DecodeWarnings(TGraphic* Graphic);

// The file name the save command proposes for a seal number: text that ends in the extension
// of a picture the program opens (bmp, jpg, jpeg, gif, ico, emf, wmf, in any case) has it
// replaced by ".gif"; any other text gets ".gif" appended, so that "No.2024.15" stays whole.
// Characters that cannot stand in a file name ('/', '\\' and control characters) become '_'.
std::string SealFileName(const std::string& Text);

} // namespace mv
