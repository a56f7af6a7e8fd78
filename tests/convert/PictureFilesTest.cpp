// Opening picture files as both programs do: files that hold no picture are refused when they
// are opened, and damaged ones open with their readers' warnings.
#include "convert/PictureFiles.h"

#include "gif/GIFImage.h"
#include "platform/formats/Jpeg.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace mv {
namespace {

namespace fs = std::filesystem;

class PictureFiles : public test::TScratchDirTest {
protected:
    PictureFiles() : TScratchDirTest("picture_files_tests") {}
    void Write(const std::string& Name, const std::vector<uint8_t>& Bytes) {
        std::ofstream(Path(Name), std::ios::binary)
            .write(reinterpret_cast<const char*>(Bytes.data()),
                   static_cast<std::streamsize>(Bytes.size()));
    }
};

std::vector<uint8_t> Read(const std::string& Name) {
    std::ifstream F(Name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(F), {});
}

const std::string Seal = std::string(MORVELLAN_SOURCE_DIR) + "/samples/seal.jpg";
const std::string SmallGIF = std::string(MORVELLAN_TEST_DATA) + "/giflib/giflib_8bit_157x93.gif";

// What opening gives: the warnings, or the error's message.
struct TOpened {
    std::vector<std::string> Warnings;
    std::string Error;
};

TOpened Open(TPicture& P, const std::string& File, bool Decode) {
    TOpened R;
    try {
        OpenPicture(
            P, File, [&](const std::string& W) { R.Warnings.push_back(W); }, Decode);
    } catch (const Exception& E) {
        R.Error = E.what();
    }
    return R;
}

TEST_F(PictureFiles, FilesOfNoPictureAreRefusedWhenOpenedAndTheOpenPictureStays) {
    Write("kept.gif", Read(SmallGIF));
    TPicture P;
    ASSERT_EQ(Open(P, Path("kept.gif"), true).Error, "");
    TGraphic* Kept = P.Graphic();
    // A GIF of a screen and no frame: header, screen descriptor, trailer.
    Write("frameless.gif", {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0, 0, 0, 0x3B});
    fs::create_directory(Path("folder.jpg"));
    struct TCase {
        std::string File, Error;
    } Cases[] = {
        {"zero.gif", "zero.gif is an empty file (0 bytes)"},
        {"zero.bmp", "zero.bmp is an empty file (0 bytes)"},
        {"zero.jpg", "zero.jpg is an empty file (0 bytes)"},
        {"zero.JPEG", "zero.JPEG is an empty file (0 bytes)"},
        {"zero.ico", "zero.ico is an empty file (0 bytes)"},
        {"zero.emf", "zero.emf is an empty file (0 bytes)"},
        {"zero.wmf", "zero.wmf is an empty file (0 bytes)"},
        {"frameless.gif", "frameless.gif holds no picture"},
        {"folder.jpg", "\"" + Path("folder.jpg") + "\" is a directory, not a picture"},
        {"zero.png", "Unknown picture file extension (.png)"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.File);
        if (C.File.rfind("zero.", 0) == 0) Write(C.File, {});
        const TOpened R = Open(P, Path(C.File), true);
        EXPECT_EQ(R.Error, C.Error);
        EXPECT_TRUE(R.Warnings.empty());
        EXPECT_EQ(P.Graphic(), Kept);
    }
}

// A picture cut short opens (what it holds is shown) and its reader's warnings are passed on:
// the GIF reader's as it reads, the JPEG decoder's when it is decoded on opening.
TEST_F(PictureFiles, DamagedPicturesOpenWithTheirReadersWarnings) {
    const std::vector<uint8_t> GIF = Read(SmallGIF), JPEG = Read(Seal);
    Write("cut.gif", std::vector<uint8_t>(GIF.begin(), GIF.begin() + GIF.size() / 2));
    Write("cut.jpg", std::vector<uint8_t>(JPEG.begin(), JPEG.begin() + JPEG.size() / 3));
    Write("whole.jpg", JPEG);

    TPicture P;
    TOpened R = Open(P, Path("cut.gif"), true);
    EXPECT_EQ(R.Error, "");
    EXPECT_EQ(R.Warnings, std::vector<std::string>{"Premature end of data"});
    ASSERT_NE(P.Graphic(), nullptr);
    EXPECT_EQ(P.Graphic()->Width(), 157);

    R = Open(P, Path("cut.jpg"), true);
    EXPECT_EQ(R.Error, "");
    ASSERT_FALSE(R.Warnings.empty());
    EXPECT_NE(std::find(R.Warnings.begin(), R.Warnings.end(), "Premature end of JPEG file"),
              R.Warnings.end());
    auto* J = dynamic_cast<TJPEGImage*>(P.Graphic());
    ASSERT_NE(J, nullptr);
    EXPECT_TRUE(J->Decoded());
    EXPECT_EQ(DecodeWarnings(J), R.Warnings);

    // Not decoded on opening: nothing to say yet.
    R = Open(P, Path("cut.jpg"), false);
    EXPECT_TRUE(R.Warnings.empty());
    EXPECT_FALSE(dynamic_cast<TJPEGImage*>(P.Graphic())->Decoded());

    R = Open(P, Path("whole.jpg"), true);
    EXPECT_EQ(R.Error, "");
    EXPECT_TRUE(R.Warnings.empty());
}

} // namespace
} // namespace mv
