// Files that once crashed, hung or exhausted the save conversion, kept in
// tests/data/crash/convert/ and named after what they provoked. Each is loaded as its extension
// says and saved as the window and `convert` save it (the size rule on and off): a clean error
// or a GIF, and no temporary left beside the output.
#include "convert/SaveGIF.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace mv {
namespace {

namespace fs = std::filesystem;

TEST(CrashReplay, EachFileGivesACleanErrorOrAGIF) {
    std::vector<fs::path> Files;
    for (const auto& E :
         fs::directory_iterator(fs::path(MORVELLAN_TEST_DATA) / "crash" / "convert"))
        if (E.is_regular_file()) Files.push_back(E.path());
    std::sort(Files.begin(), Files.end());
    EXPECT_FALSE(Files.empty());
    const fs::path Dir = fs::path(testing::TempDir()) / "crash_replay_convert";
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    for (const fs::path& File : Files) {
        SCOPED_TRACE(File.string());
        for (bool AutoResize : {true, false}) {
            TPicture Picture;
            try {
                Picture.LoadFromFile(File.string());
            } catch (const Exception&) {
                continue;
            }
            TSaveOptions Options;
            Options.AutoResize = AutoResize;
            try {
                SaveAsGIF(Picture, (Dir / "out.gif").string(), Options);
            } catch (const Exception&) {
            }
            for (const auto& E : fs::directory_iterator(Dir))
                EXPECT_EQ(E.path().filename(), "out.gif");
        }
    }
    fs::remove_all(Dir);
}

} // namespace
} // namespace mv
