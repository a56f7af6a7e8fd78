// The file of a font face that has Chinese characters, as fontconfig chooses it for zh-cn;
// empty when there is none. For the programs that draw our sample seals.
#pragma once

#include <fontconfig/fontconfig.h>

#include <string>

inline std::string ChineseFontFile() {
    FcInit();
    FcPattern* P = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=zh-cn"));
    FcConfigSubstitute(nullptr, P, FcMatchPattern);
    FcDefaultSubstitute(P);
    FcResult Result;
    FcPattern* M = FcFontMatch(nullptr, P, &Result);
    std::string File;
    FcChar8* F = nullptr;
    if (M && FcPatternGetString(M, FC_FILE, 0, &F) == FcResultMatch)
        File = reinterpret_cast<char*>(F);
    if (M) FcPatternDestroy(M);
    FcPatternDestroy(P);
    return File;
}
