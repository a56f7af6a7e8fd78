// A test fixture with a directory of its own under the system's temporary directory, made before
// each test and removed after it with whatever the test left there.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace mv::test {

class TScratchDirTest : public ::testing::Test {
protected:
    // The directory's name starts with Prefix.
    explicit TScratchDirTest(std::string Prefix) : FPrefix(std::move(Prefix)) {}

    void SetUp() override {
        std::string Pattern = std::filesystem::temp_directory_path() / (FPrefix + ".XXXXXX");
        ASSERT_NE(mkdtemp(Pattern.data()), nullptr) << Pattern;
        Dir = Pattern;
    }
    void TearDown() override {
        if (!Dir.empty()) std::filesystem::remove_all(Dir);
    }
    std::string Path(const std::string& Name) const { return Dir + "/" + Name; }
    // The names in the directory (or in its sub-directory Sub), sorted.
    std::vector<std::string> Files(const std::string& Sub = "") const {
        std::vector<std::string> Names;
        for (const auto& E : std::filesystem::directory_iterator(Sub.empty() ? Dir : Path(Sub)))
            Names.push_back(E.path().filename());
        std::sort(Names.begin(), Names.end());
        return Names;
    }

    std::string Dir;

private:
    std::string FPrefix;
};

} // namespace mv::test
