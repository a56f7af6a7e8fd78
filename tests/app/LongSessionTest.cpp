// A long session in the window: 200 open/save cycles over pictures of every kind (bitmaps of
// two sizes, one scaled by the size rule, a JPEG seal, an animated GIF) must each end with the
// success box, and the live heap after the last cycle may not exceed the one after the warm-up
// by more than a little (what a cycle leaves behind would add up over 180 cycles). Under the
// sanitizers the live heap leaves out the quarantine of freed blocks, and the leak check at exit
// sees anything never freed.
#include "tests/app/WindowTestUtil.h"

#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVELLAN_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MORVELLAN_ASAN 1
#endif
#if defined(MORVELLAN_ASAN)
// The sanitizer runtime's count of live heap bytes. Declared here: gcc ships no
// sanitizer/allocator_interface.h, though its runtime has the function.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace mv::testing {
namespace {

// Bytes of heap in use right now.
size_t LiveHeap() {
#if defined(MORVELLAN_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TEST_F(WindowTest, TwoHundredOpenSaveCyclesKeepTheHeapFlat) {
    std::vector<std::string> Pictures = {Path("small.bmp"), Path("large.bmp"), Path("seal.jpg"),
                                         Path("animated.gif")};
    WritePlainBitmap(Pictures[0], 120, 90);
    WriteBitmapFile(Pictures[1], 900, 720,
                    [](int X, int Y) { return uint32_t(X * Y) * 0x010307u; });
    fs::copy_file(std::string(MORVELLAN_SOURCE_DIR) + "/samples/seal.jpg", Pictures[2]);
    fs::copy_file(GIFFixture("giflib_d1.gif"), Pictures[3]);
    size_t WarmedUp = 0;
    for (int Cycle = 0; Cycle < 200; ++Cycle) {
        SCOPED_TRACE("cycle " + std::to_string(Cycle));
        Boxes.clear();
        Dialogs.clear();
        Open(Pictures[Cycle % Pictures.size()]);
        ASSERT_TRUE(Boxes.empty()) << Boxes.front().Text;
        Form->CheckBox1->setChecked(Cycle % 3 != 0);
        const std::string Out = Path("out" + std::to_string(Cycle % 2) + ".gif");
        if (fs::exists(Out)) BoxAnswers.push_back(IDYES); // replace the one saved before
        Save(Out);
        ASSERT_FALSE(Boxes.empty());
        ASSERT_EQ(Boxes.back().Text, "已成功将印章图像保存！");
        if (Cycle == 19) WarmedUp = LiveHeap();
    }
    const size_t Last = LiveHeap();
    EXPECT_LE(Last, WarmedUp + (size_t{1} << 20)) << "after 20 cycles " << WarmedUp << " bytes, "
                                                  << "after 200 " << Last;
    std::printf("live heap after 20 cycles: %zu bytes, after 200: %zu bytes\n", WarmedUp, Last);
}

} // namespace
} // namespace mv::testing
