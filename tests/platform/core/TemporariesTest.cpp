// The names of save temporaries, and which of them the stale clean-up may remove.
#include "platform/core/Temporaries.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace mv {
namespace {

TEST(SaveTemporaries, AreNamedAfterTheTargetAndTheProcess) {
    const std::string Pid = std::to_string(static_cast<long>(::getpid()));
    const std::string A = SaveTemporaryName("dir/seal.gif");
    const std::string B = SaveTemporaryName("dir/seal.gif");
    EXPECT_EQ(A.rfind("dir/.seal.gif.morvellan-tmp-" + Pid + "-", 0), 0u) << A;
    EXPECT_NE(A, B);
    long Found = 0;
    EXPECT_TRUE(IsSaveTemporaryName(A.substr(4), Found));
    EXPECT_EQ(Found, ::getpid());
    // A name too long for the marker is shortened in the temporary's name (255-byte limit).
    const std::string Long = SaveTemporaryName(std::string(250, 'x') + ".gif");
    EXPECT_LE(Long.size(), 255u);
    EXPECT_TRUE(IsSaveTemporaryName(Long, Found));
}

TEST(SaveTemporaries, OnlyOurOwnNamesAreRecognised) {
    struct TCase {
        const char* Name;
        bool Ours;
        long Pid;
    };
    for (TCase C : {TCase{".a.gif.morvellan-tmp-123-0", true, 123},
                    {".a.b.gif.morvellan-tmp-9-17", true, 9},
                    {"a.gif.morvellan-tmp-123-0", false, 0},  // not hidden
                    {".a.gif.morvellan-tmp-12x-0", false, 0}, // not a number
                    {".a.gif.morvellan-tmp-123-", false, 0},  // no counter
                    {".a.gif.morvellan-tmp--1", false, 0},    // no process
                    {".morvellan-tmp-123-0", false, 0},       // no target
                    {".a.gif.123.0.tmp", false, 0},           // someone else's
                    {".a.gif.morvellan-tmp-0-0", false, 0},   // no such process number
                    {".a.gif.morvellan-tmp-123-0.bak", false, 0}}) {
        long Pid = 0;
        EXPECT_EQ(IsSaveTemporaryName(C.Name, Pid), C.Ours) << C.Name;
        if (C.Ours) {
            EXPECT_EQ(Pid, C.Pid) << C.Name;
        }
    }
}

} // namespace
} // namespace mv
