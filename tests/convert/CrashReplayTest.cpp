// Files that once crashed, hung or exhausted the save conversion, kept in
// tests/data/crash/convert/ and named after what they provoked. Each is loaded as its extension
// says and saved as the window and `convert` save it (the size rule on and off): a clean error
// or a GIF, and no temporary left beside the output.
#include "convert/SaveGIF.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace mv {
namespace {

namespace fs = std::filesystem;

// Its own directory: a fixed name would be shared with another run of these tests at the same
// time (the sanitizer tree beside the release tree).
class CrashReplay : public test::TScratchDirTest {
protected:
    CrashReplay() : TScratchDirTest("crash_replay_convert") {}
};

TEST_F(CrashReplay, EachFileGivesACleanErrorOrAGIF) {
    std::vector<fs::path> Inputs;
    for (const auto& E :
         fs::directory_iterator(fs::path(MORVELLAN_TEST_DATA) / "crash" / "convert"))
        if (E.is_regular_file()) Inputs.push_back(E.path());
    std::sort(Inputs.begin(), Inputs.end());
    EXPECT_FALSE(Inputs.empty());
    for (const fs::path& File : Inputs) {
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
                SaveAsGIF(Picture, Path("out.gif"), Options);
            } catch (const Exception&) {
            }
            for (const std::string& Name : Files()) EXPECT_EQ(Name, "out.gif");
        }
    }
}

} // namespace
} // namespace mv
