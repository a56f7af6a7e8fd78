// Files that once crashed or hung the metafile player, kept in tests/data/crash/metafile/ and
// named after what they provoked. Each must give a clean error or a picture, played onto a
// small surface and into an empty rectangle.
#include "platform/core/Classes.h"
#include "platform/metafile/MetafilePlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace mv {
namespace {

std::vector<std::string> CrashFiles() {
    std::vector<std::string> Out;
    std::filesystem::path Dir = std::filesystem::path(MORVELLAN_TEST_DATA) / "crash" / "metafile";
    if (std::filesystem::is_directory(Dir))
        for (const auto& E : std::filesystem::directory_iterator(Dir))
            if (E.is_regular_file()) Out.push_back(E.path().string());
    std::sort(Out.begin(), Out.end());
    return Out;
}

TEST(MetafileCrashReplay, EachFileGivesACleanErrorOrAPicture) {
    std::vector<std::string> Files = CrashFiles();
    EXPECT_FALSE(Files.empty());
    for (const std::string& File : Files) {
        SCOPED_TRACE(File);
        TMemoryStream S;
        S.LoadFromFile(File);
        try {
            auto Info = metafile::ReadMetafileInfo(S.Memory(), static_cast<size_t>(S.Size()));
            std::vector<uint32_t> Px(64 * 64);
            raster::TPixelBuffer B{reinterpret_cast<uint8_t*>(Px.data()), 64, 64, 256, 4, 0};
            raster::TRasterizer R(B);
            metafile::PlayMetafile(S.Memory(), Info, R, 0, 0, 64, 64);
            metafile::PlayMetafile(S.Memory(), Info, R, 64, 32, 0, 0);
        } catch (const EInvalidGraphic&) {
        }
    }
}

} // namespace
} // namespace mv
